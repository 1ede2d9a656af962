#!/usr/bin/env bash
# Times d88unpack on the worst-case D88 file against GNU tar unpacking the same member files
# from an uncompressed tar file, then counts the tool's system calls and its peak memory.
# Usage: bench/run.sh [RUNS]   (RUNS timed runs of each command, default 30)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-30}
build=$root/build-release
work=$build/bench-run

missing=()
command -v hyperfine >/dev/null || missing+=(hyperfine)
command -v strace >/dev/null || missing+=(strace)
[ -x /usr/bin/time ] || missing+=(time)
if [ "${#missing[@]}" -gt 0 ]; then
  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target d88unpack make_bench_input >/dev/null
tool=$build/d88unpack
rm -rf "$work"
"$build/bench/make_bench_input" "$work"
cd "$work"

# The tool must give back exactly the members the writer put in.
for input in worst one; do
  rm -rf check && mkdir check
  (cd check && "$tool" "../$input.d88" >/dev/null)
  diff -r check/FILES "$input-members"
done
rm -rf check
tar -cf members.tar -C worst-members .
echo "worst case: $(stat -c %s worst.d88) bytes in, $(ls worst-members | wc -l) member files," \
  "$(cat worst-members/* | wc -c) bytes out; $(nproc) cores"

# Before each run: an empty directory, and the last run's files written back to disk, so that
# neither command pays for the other's write-back.
hyperfine --style basic --warmup 3 --runs "$runs" --export-csv times.csv \
  --prepare 'rm -rf run && mkdir run && sync' \
  -n d88unpack "cd run && $tool ../worst.d88" \
  -n 'tar -xf' 'cd run && tar -xf ../members.tar'
awk -F, 'NR == 2 { a = $2 } NR == 3 { b = $2 }
  END { printf "mean d88unpack %.1f ms, tar -xf %.1f ms, ratio %.2f\n", a * 1000, b * 1000, a / b }' \
  times.csv

rm -rf run && mkdir run
(cd run && strace -c -f -o ../syscalls.txt "$tool" ../worst.d88 >/dev/null)
echo "system calls of d88unpack on the worst case:"
cat syscalls.txt

for input in worst one; do
  rm -rf run && mkdir run
  peak=$(cd run && /usr/bin/time -v "$tool" "../$input.d88" 2>&1 >/dev/null |
    awk -F': ' '/Maximum resident set size/ { print $2 }')
  echo "peak resident memory on $input.d88: $peak KiB"
done
rm -rf run
