#!/usr/bin/env bash
# Runs the tests of a build directory with ctest (the output of any test that fails shown), then
# says why each skipped test was skipped: ctest shows only "(Skipped)", and keeps GoogleTest's
# GTEST_SKIP() message in its log. Exits with ctest's status.
#   tests/run_tests.sh BUILD_DIR [CTEST_OPTION...]
set -u
if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [CTEST_OPTION...]" >&2
  exit 2
fi
dir=$1
shift
log=$dir/Testing/Temporary/LastTest.log
rm -f "$log"
ctest --test-dir "$dir" --output-on-failure "$@"
status=$?
[ -f "$log" ] || exit "$status"
# In the log, a skipped test's output holds "FILE:LINE: Skipped", the message's lines, and
# "[  SKIPPED ] NAME (N ms)". Windows test programs end their lines in CR LF.
awk '
  { sub(/\r$/, "") }
  reading && /^\[  SKIPPED \] / {
    if (!said) print "\nWhy they were skipped:"
    said = 1
    print "\t " $4 ": " (reason == "" ? "(no reason given)" : reason)
    reading = 0
    next
  }
  reading && $0 != "" { reason = (reason == "" ? $0 : reason "; " $0) }
  /: Skipped$/ { reading = 1; reason = "" }
' "$log"
exit "$status"
