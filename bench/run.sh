#!/usr/bin/env bash
# Times d88unpack on the worst case a D88 file can hold against GNU tar unpacking the same
# member files from an uncompressed tar file and against a bare loop that only creates, writes
# and closes them, on disk and on tmpfs; then the crafted family against the worst case, per
# input byte; then --list against unpacking and a batch of files against one run each, and
# --check of 10,000 files against 10,000 runs, and a walk of 100,000 files in 10,000
# directories against one of them in one; then --check --json against its hashing floor, and
# --jobs against one job; then counts the tool's system calls and its peak memory. Then
# merging: two copies of the worst case, and two reads of it each damaged elsewhere, merged
# against unpacking one, and the peak memory of merging. Then d88pack: packing the worst case's
# members back into it against copying it, syncing the copy and reading the members (cp, sync
# FILE, cat), and its peak memory. Last, --check --json of archives of 100 D88 files (zip, 7z,
# lzh) against extracting them first, and its peak memory.
# Every figure is the median of per-round ratios: each round runs every command once, in an
# order that rotates from round to round, so that the machine's drift falls on all alike.
# Usage: bench/run.sh [ROUNDS]   (default 21)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-21}
build=$root/build-release
work=$build/bench-run
tmpfs_work=/dev/shm/d88unpack-bench

missing=()
command -v strace >/dev/null || missing+=(strace)
[ -x /usr/bin/time ] || missing+=(time)
if [ "${#missing[@]}" -gt 0 ]; then
  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target d88unpack d88pack make_bench_input write_members hash_floor \
  >/dev/null
tool=$build/d88unpack
packer=$build/d88pack
loop=$build/bench/write_members
rm -rf "$work"
"$build/bench/make_bench_input" "$work"
cd "$work"

# The tool must give back exactly the members the writer put in, from one dump and merged from
# two copies or two reads damaged elsewhere.
cp worst.d88 worst-copy.d88
for input in worst one "--merge worst-copy worst" "--merge worst-read1 worst-read2"; do
  rm -rf check && mkdir check
  words=()
  for word in $input; do
    [ "$word" = --merge ] && words+=("$word") || words+=("../$word.d88")
  done
  (cd check && "$tool" "${words[@]}" >/dev/null 2>&1)
  members=${input##* }
  diff -r check/FILES "${members%%-read*}-members"
done
rm -rf check
tar -cf members.tar -C worst-members .
echo "worst case: $(stat -c %s worst.d88) bytes in, $(ls worst-members | wc -l) member files," \
  "$(cat worst-members/* | wc -c) bytes out; $(nproc) cores; $(uname -sr)"

# run_once DIR COMMAND...: runs COMMAND in a fresh empty DIR/run, after the last run's files
# are written back, and prints the nanoseconds it took.
run_once() {
  local dir=$1
  shift
  rm -rf "$dir/run" && mkdir "$dir/run" && sync
  local start end
  start=$(date +%s%N)
  (cd "$dir/run" && "$@" >/dev/null 2>&1)
  end=$(date +%s%N)
  echo $((end - start))
}

# summary LABEL: the median of the numbers on standard input, and their least and greatest.
summary() {
  sort -g | awk -v label="$1" '{ v[NR] = $1 }
    END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
          printf "%-44s median %.3f (%.3f to %.3f, %d rounds)\n", label, m, v[1], v[NR], NR }'
}

# Against tar and the bare loop, with the output directory on DIR's file system.
compare() {
  local dir=$1 where=$2
  local commands=(tool tar loop) ratios_tar=() ratios_loop=() tool_ms=()
  for ((round = 0; round < rounds; ++round)); do
    declare -A took=()
    for ((i = 0; i < 3; ++i)); do
      local which=${commands[$(((round + i) % 3))]}
      case $which in
        tool) took[tool]=$(run_once "$dir" "$tool" "$work/worst.d88") ;;
        tar) took[tar]=$(run_once "$dir" tar -xf "$work/members.tar") ;;
        loop) took[loop]=$(run_once "$dir" "$loop" "$work/worst-members.sizes") ;;
      esac
    done
    ratios_tar+=("$(awk -v a="${took[tool]}" -v b="${took[tar]}" 'BEGIN { print a / b }')")
    ratios_loop+=("$(awk -v a="${took[tool]}" -v b="${took[loop]}" 'BEGIN { print a / b }')")
    tool_ms+=("$(awk -v a="${took[tool]}" 'BEGIN { print a / 1e6 }')")
    unset took
  done
  printf '%s\n' "${tool_ms[@]}" | summary "$where: d88unpack, ms"
  printf '%s\n' "${ratios_tar[@]}" | summary "$where: d88unpack / tar -xf"
  printf '%s\n' "${ratios_loop[@]}" | summary "$where: d88unpack / bare create-write-close loop"
  rm -rf "$dir/run"
}

for warmup in 1 2 3; do
  run_once "$work" "$tool" "$work/worst.d88" >/dev/null
done
compare "$work" "disk ($(df --output=fstype "$work" | tail -1))"
if [ -d /dev/shm ]; then
  mkdir -p "$tmpfs_work"
  compare "$tmpfs_work" "tmpfs"
  rm -rf "$tmpfs_work"
fi

# The crafted family: the time per input byte of each, over the worst case's in the same round.
crafted=(crafted-*.d88)
crafted_rounds=$(((rounds + 3) / 4))
declare -A per_byte_ratios=() crafted_ms=()
for ((round = 0; round < crafted_rounds; ++round)); do
  inputs=(worst.d88 "${crafted[@]}")
  count=${#inputs[@]}
  declare -A took=()
  for ((i = 0; i < count; ++i)); do
    input=${inputs[$(((round + i) % count))]}
    took[$input]=$(run_once "$work" "$tool" "$work/$input")
  done
  worst_per_byte=$(awk -v t="${took[worst.d88]}" -v s="$(stat -c %s worst.d88)" 'BEGIN { print t / s }')
  for input in "${crafted[@]}"; do
    per_byte_ratios[$input]+="$(awk -v t="${took[$input]}" -v s="$(stat -c %s "$input")" \
      -v w="$worst_per_byte" 'BEGIN { print t / s / w }') "
    crafted_ms[$input]+="$(awk -v t="${took[$input]}" 'BEGIN { print t / 1e6 }') "
  done
  unset took
done
for input in "${crafted[@]}"; do
  echo "$input: $(stat -c %s "$input") bytes"
  printf '%s\n' ${crafted_ms[$input]} | summary "  time, ms"
  printf '%s\n' ${per_byte_ratios[$input]} | summary "  time per input byte / the worst case's"
done

# Cataloguing: --list and --check --json (hashes and all) of the worst case against unpacking
# it, and one process listing a batch of 1,000 one-image files against 1,000 runs of one file
# each.
ratio_rounds() {
  local label=$1 first=$2 second=$3 ratios=()
  for ((round = 0; round < rounds; ++round)); do
    local a b
    if ((round % 2 == 0)); then
      a=$(run_once "$work" bash -c "$first")
      b=$(run_once "$work" bash -c "$second")
    else
      b=$(run_once "$work" bash -c "$second")
      a=$(run_once "$work" bash -c "$first")
    fi
    ratios+=("$(awk -v a="$b" -v b="$a" 'BEGIN { print a / b }')")
  done
  printf '%s\n' "${ratios[@]}" | summary "$label"
}
ratio_rounds "d88unpack --list / unpacking, worst case" "'$tool' '$work/worst.d88'" \
  "'$tool' --list '$work/worst.d88'"
ratio_rounds "--check --json / unpacking, worst case" "'$tool' '$work/worst.d88'" \
  "'$tool' --check --json '$work/worst.d88'"
ratio_rounds "--list of 1,000 files / 1,000 runs" \
  "for f in '$work'/batch/*.d88; do '$tool' --list \"\$f\"; done" "'$tool' --list '$work'/batch/*.d88"
# Checking a collection: one --check of 10,000 one-image files, named one by one and as the
# directory that holds them, against 10,000 runs of one file each, in fewer rounds (a round of
# single runs takes seconds).
check_rounds=$(((rounds + 3) / 4))
checks=("$work"/check-batch/*.d88)
if [ "${#checks[@]}" -ne 10000 ] || [ -n "$("$tool" --check --quiet "$work/check-batch")" ]; then
  echo "the check batch is not 10,000 sound files" >&2
  exit 1
fi
check_ratios=()
check_dir_ratios=()
for ((round = 0; round < check_rounds; ++round)); do
  singles=$(run_once "$work" bash -c "for f in '$work'/check-batch/*.d88; do '$tool' --check \"\$f\"; done")
  named=$(run_once "$work" bash -c "'$tool' --check '$work'/check-batch/*.d88")
  walked=$(run_once "$work" "$tool" --check "$work/check-batch")
  check_ratios+=("$(awk -v a="$named" -v b="$singles" 'BEGIN { print a / b }')")
  check_dir_ratios+=("$(awk -v a="$walked" -v b="$singles" 'BEGIN { print a / b }')")
done
printf '%s\n' "${check_ratios[@]}" | summary "--check of 10,000 files / 10,000 runs"
printf '%s\n' "${check_dir_ratios[@]}" | summary "--check of their directory / 10,000 runs"

# Walking: one --check of 100,000 files spread over 10,000 directories (ten each) against one
# of the same files in one directory. The files are hard links to the check batch's (each ten
# times in each tree), so that what differs between the two is the walk.
python3 - "$work" <<'WALK'
import os, sys
work = sys.argv[1]
def source(i):
    return os.path.join(work, 'check-batch', '%05d.d88' % (i % 10000))
flat = os.path.join(work, 'walk-flat')
tree = os.path.join(work, 'walk-tree')
os.makedirs(flat)
os.makedirs(tree)
for i in range(100000):
    os.link(source(i), os.path.join(flat, '%06d.d88' % i))
for d in range(10000):
    sub = os.path.join(tree, '%05d' % d)
    os.mkdir(sub)
    for f in range(10):
        os.link(source(d * 10 + f), os.path.join(sub, '%d.d88' % f))
WALK
if [ "$("$tool" --check "$work/walk-tree" | wc -l)" -ne 100000 ] ||
  [ "$("$tool" --check "$work/walk-flat" | wc -l)" -ne 100000 ]; then
  echo "a walk did not give 100,000 files" >&2
  exit 1
fi
walk_ratios=()
walk_rounds=$(((rounds + 1) / 2))
for ((round = 0; round < walk_rounds; ++round)); do
  if ((round % 2 == 0)); then
    flat=$(run_once "$work" "$tool" --check "$work/walk-flat")
    tree=$(run_once "$work" "$tool" --check "$work/walk-tree")
  else
    tree=$(run_once "$work" "$tool" --check "$work/walk-tree")
    flat=$(run_once "$work" "$tool" --check "$work/walk-flat")
  fi
  walk_ratios+=("$(awk -v a="$tree" -v b="$flat" 'BEGIN { print a / b }')")
  echo "walk round $round: 10,000 directories $((tree / 1000000)) ms, one $((flat / 1000000)) ms"
done
printf '%s\n' "${walk_ratios[@]}" | summary "--check, 100,000 files in 10,000 dirs / in one"

# --check --json against its hashing floor (bench/hash_floor.cpp: the digests its records give,
# with the same libraries, on 1 and on 8 threads, only the hashing timed), and --jobs against
# one job, for the worst case and the 10,000 files. Each round runs the floor and every tool
# command once, in an order that rotates; the collection in fewer rounds.
# jobs_figures LABEL INPUT RECORDS ROUNDS
jobs_figures() {
  local label=$1 input=$2 records=$3 figure_rounds=$4
  local have_jobs=0
  "$tool" --help 2>&1 | grep -q -- --jobs && have_jobs=1
  local commands=(floor one) r_floor1=() r_floor8=() r_j4=() r_j8=() r_j8floor=() r_two=()
  [ "$have_jobs" = 1 ] && commands+=(four eight two-default two-one)
  local count=${#commands[@]}
  for ((round = 0; round < figure_rounds; ++round)); do
    declare -A took=()
    for ((i = 0; i < count; ++i)); do
      local which=${commands[$(((round + i) % count))]}
      case $which in
        floor)
          read -r _ _ _ _ took[floor1] took[floor8] _ < <("$build/bench/hash_floor" -j 8 -r 1 "$records") ;;
        one)
          if [ "$have_jobs" = 1 ]; then
            took[one]=$(run_once "$work" "$tool" --check --json -j 1 "$input")
          else
            took[one]=$(run_once "$work" "$tool" --check --json "$input")
          fi ;;
        four) took[four]=$(run_once "$work" "$tool" --check --json -j 4 "$input") ;;
        eight) took[eight]=$(run_once "$work" "$tool" --check --json -j 8 "$input") ;;
        two-default) took[two]=$(run_once "$work" taskset -c 0,1 "$tool" --check --json "$input") ;;
        two-one) took[twoone]=$(run_once "$work" taskset -c 0,1 "$tool" --check --json -j 1 "$input") ;;
      esac
    done
    r_floor1+=("$(awk -v a="${took[one]}" -v b="${took[floor1]}" 'BEGIN { print a / b }')")
    r_floor8+=("$(awk -v a="${took[floor8]}" -v b="${took[floor1]}" 'BEGIN { print a / b }')")
    if [ "$have_jobs" = 1 ]; then
      r_j4+=("$(awk -v a="${took[four]}" -v b="${took[one]}" 'BEGIN { print a / b }')")
      r_j8+=("$(awk -v a="${took[eight]}" -v b="${took[one]}" 'BEGIN { print a / b }')")
      r_j8floor+=("$(awk -v a="${took[eight]}" -v b="${took[floor8]}" 'BEGIN { print a / b }')")
      r_two+=("$(awk -v a="${took[two]}" -v b="${took[twoone]}" 'BEGIN { print a / b }')")
    fi
    unset took
  done
  printf '%s\n' "${r_floor1[@]}" | summary "$label: --check --json -j 1 / 1-thread floor"
  printf '%s\n' "${r_floor8[@]}" | summary "$label: 8-thread floor / 1-thread floor"
  if [ "$have_jobs" = 1 ]; then
    printf '%s\n' "${r_j4[@]}" | summary "$label: -j 4 / -j 1"
    printf '%s\n' "${r_j8[@]}" | summary "$label: -j 8 / -j 1"
    printf '%s\n' "${r_j8floor[@]}" | summary "$label: -j 8 / 8-thread floor"
    printf '%s\n' "${r_two[@]}" | summary "$label: default / -j 1, on 2 cores"
  fi
}
"$tool" --check --json "$work/worst.d88" >"$work/worst-records.jsonl" || true
"$tool" --check --json "$work/check-batch" >"$work/check-records.jsonl" || true
"$build/bench/hash_floor" -j 8 -r 3 "$work/worst-records.jsonl" |
  awk '{ printf "hashing floor, worst case: %d images, %d members, %.0f MB hashed; 1 thread %.1f ms, %d threads %.1f ms\n", $2, $3, $4 / 1e6, $5 / 1e6, $7, $6 / 1e6 }'
jobs_figures "worst case" "$work/worst.d88" "$work/worst-records.jsonl" "$rounds"
jobs_figures "10,000 files" "$work/check-batch" "$work/check-records.jsonl" "$check_rounds"

for words in "--list $work/worst.d88" "--list $work/batch/*.d88" "--map --all $work/batch/*.d88" \
  "--check $work/worst.d88" "--check $work/check-batch/*.d88" "--check $work/check-batch" \
  "--check --json $work/worst.d88" "--check --json $work/check-batch" \
  "--check $work/walk-flat" "--check $work/walk-tree"; do
  # shellcheck disable=SC2086
  peak=$(/usr/bin/time -v "$tool" $words 2>&1 >/dev/null |
    awk -F': ' '/Maximum resident set size/ { print $2 }')
  echo "peak resident memory of d88unpack ${words%% *} ${words#* }: $peak KiB" | sed "s|$work/||g"
done

rm -rf run && mkdir run
(cd run && strace -c -f -o ../syscalls.txt "$tool" ../worst.d88 >/dev/null)
echo "system calls of d88unpack on the worst case:"
cat syscalls.txt

for input in worst one crafted-run-per-image; do
  rm -rf run && mkdir run
  peak=$(cd run && /usr/bin/time -v "$tool" "../$input.d88" 2>&1 >/dev/null |
    awk -F': ' '/Maximum resident set size/ { print $2 }')
  echo "peak resident memory on $input.d88: $peak KiB"
done
rm -rf run

# Merging, in rounds that rotate the order: d88unpack --merge of two copies of the worst case
# (every sector of both read and compared) and of two reads of it, each missing or damaged in a
# tenth of its archive sectors, elsewhere (those sectors read again from the other), against
# unpacking the worst case, with the output directory on DIR's file system.
merge_rounds() {
  local dir=$1 where=$2
  local commands=(one copies reads) ratios_copies=() ratios_reads=() merge_ms=()
  for ((round = 0; round < rounds; ++round)); do
    declare -A took=()
    for ((i = 0; i < 3; ++i)); do
      local which=${commands[$(((round + i) % 3))]}
      case $which in
        one) took[one]=$(run_once "$dir" "$tool" "$work/worst.d88") ;;
        copies) took[copies]=$(run_once "$dir" "$tool" --merge "$work/worst.d88" \
          "$work/worst-copy.d88") ;;
        reads) took[reads]=$(run_once "$dir" "$tool" --merge "$work/worst-read1.d88" \
          "$work/worst-read2.d88") ;;
      esac
    done
    ratios_copies+=("$(awk -v a="${took[copies]}" -v b="${took[one]}" 'BEGIN { print a / b }')")
    ratios_reads+=("$(awk -v a="${took[reads]}" -v b="${took[one]}" 'BEGIN { print a / b }')")
    merge_ms+=("$(awk -v a="${took[copies]}" 'BEGIN { print a / 1e6 }')")
    unset took
  done
  printf '%s\n' "${merge_ms[@]}" | summary "$where: merging two copies, ms"
  printf '%s\n' "${ratios_copies[@]}" | summary "$where: merging two copies / unpacking one"
  printf '%s\n' "${ratios_reads[@]}" | summary "$where: merging two damaged reads / unpacking one"
  rm -rf "$dir/run"
}

merge_rounds "$work" "merge, disk"
if [ -d /dev/shm ]; then
  mkdir -p "$tmpfs_work"
  merge_rounds "$tmpfs_work" "merge, tmpfs"
  rm -rf "$tmpfs_work"
fi
for inputs in "worst-copy worst" "worst-read1 worst-read2"; do
  rm -rf run && mkdir run
  read -r first second <<<"$inputs"
  peak=$(cd run && /usr/bin/time -v "$tool" --merge "../$first.d88" "../$second.d88" 2>&1 \
    >/dev/null | awk -F': ' '/Maximum resident set size/ { print $2 }')
  echo "peak resident memory of d88unpack --merge $first.d88 $second.d88: $peak KiB"
done
rm -rf run

# d88pack on the worst case: the members as unpacked (nothing changes, the output is the template
# byte for byte), and the same with the first byte of every member changed (a sector of every
# member rewritten), each against cp + sync + cat of the same files, in interleaved rounds.
rm -rf worst-edited && cp -r worst-members worst-edited
for member in worst-edited/*; do
  printf 'X' | dd of="$member" bs=1 conv=notrunc status=none
done
rm -rf run && mkdir run
(cd run && "$packer" ../worst.d88 same.d88 ../worst-members >/dev/null)
cmp worst.d88 run/same.d88
(cd run && "$packer" ../worst.d88 edited.d88 ../worst-edited >/dev/null && mkdir check &&
  cd check && "$tool" ../edited.d88 >/dev/null)
diff -r run/check/FILES worst-edited
rm -rf run

# pack_rounds DIR LABEL MEMBERS: d88pack and the copy baseline, in alternating order.
pack_rounds() {
  local dir=$1 label=$2 members=$3
  local ratios=() pack_ms=() copy_ms=()
  for ((round = 0; round < rounds; ++round)); do
    local pack_ns copy_ns
    if ((round % 2 == 0)); then
      pack_ns=$(run_once "$dir" "$packer" "$work/worst.d88" out.d88 "$members")
      copy_ns=$(run_once "$dir" sh -c "cp '$work/worst.d88' x && sync x && cat '$members'/* >/dev/null")
    else
      copy_ns=$(run_once "$dir" sh -c "cp '$work/worst.d88' x && sync x && cat '$members'/* >/dev/null")
      pack_ns=$(run_once "$dir" "$packer" "$work/worst.d88" out.d88 "$members")
    fi
    ratios+=("$(awk -v a="$pack_ns" -v b="$copy_ns" 'BEGIN { print a / b }')")
    pack_ms+=("$(awk -v a="$pack_ns" 'BEGIN { print a / 1e6 }')")
    copy_ms+=("$(awk -v a="$copy_ns" 'BEGIN { print a / 1e6 }')")
  done
  printf '%s\n' "${pack_ms[@]}" | summary "$label: d88pack, ms"
  printf '%s\n' "${copy_ms[@]}" | summary "$label: cp + sync + cat, ms"
  printf '%s\n' "${ratios[@]}" | summary "$label: d88pack / (cp + sync + cat)"
  rm -rf "$dir/run"
}

for warmup in 1 2 3; do
  run_once "$work" "$packer" "$work/worst.d88" out.d88 "$work/worst-members" >/dev/null
done
pack_rounds "$work" "pack, unchanged members, disk" "$work/worst-members"
pack_rounds "$work" "pack, every member edited, disk" "$work/worst-edited"
if [ -d /dev/shm ]; then
  mkdir -p "$tmpfs_work"
  pack_rounds "$tmpfs_work" "pack, every member edited, tmpfs" "$work/worst-edited"
  rm -rf "$tmpfs_work"
fi

for members in worst-members worst-edited; do
  rm -rf run && mkdir run
  peak=$(cd run && /usr/bin/time -v "$packer" ../worst.d88 out.d88 "../$members" 2>&1 >/dev/null |
    awk -F': ' '/Maximum resident set size/ { print $2 }')
  echo "peak resident memory of d88pack on worst.d88 with $members: $peak KiB"
done
rm -rf run

# Archives: --check --json of a zip (deflate), a 7z (LZMA2) and an lzh (lh5) of 100 D88 files,
# read in place, against decompressing them (bsdtar -xOf ARCHIVE >/dev/null) plus --check
# --json of the same files already extracted, and against extracting them to a directory first
# (bsdtar -xf) and checking that; in rounds whose order rotates, each ratio the median of the
# per-round ones. Then the peak memory of each. Needs a build that reads archives, bsdtar, 7z
# and jlha (7zip, jlha-utils).
archive_rounds() {
  local archive=$1 extracted=$2 read_in_place=() against_stream=() against_dir=()
  for ((round = 0; round < rounds; ++round)); do
    local in_place stream dir
    for ((k = 0; k < 3; ++k)); do
      case $(((round + k) % 3)) in
        # Each through bash -c, as the baselines need it: the shell's start falls on all three.
        0) in_place=$(run_once "$work" bash -c "'$tool' --check --json '$archive'") ;;
        1) stream=$(run_once "$work" bash -c "bsdtar -xOf '$archive' >/dev/null &&
             '$tool' --check --json '$extracted'/*.d88") ;;
        2) dir=$(run_once "$work" bash -c "mkdir x && bsdtar -xf '$archive' -C x &&
             '$tool' --check --json x") ;;
      esac
    done
    read_in_place+=("$in_place")
    against_stream+=("$(awk -v a="$in_place" -v b="$stream" 'BEGIN { print a / b }')")
    against_dir+=("$(awk -v a="$in_place" -v b="$dir" 'BEGIN { print a / b }')")
  done
  local label=${archive##*/}
  printf '%s\n' "${read_in_place[@]}" | awk '{ print $1 / 1e6 }' | summary "--check --json $label, ms"
  printf '%s\n' "${against_stream[@]}" | summary "$label / (bsdtar -xO + --check of files)"
  printf '%s\n' "${against_dir[@]}" | summary "$label / (bsdtar -x + --check DIR)"
}
if ! "$tool" --version | grep -q libarchive; then
  echo "archives: skipped, this build reads no archives (its --version names no libarchive)"
elif ! command -v bsdtar >/dev/null || ! command -v 7z >/dev/null || ! command -v lha >/dev/null; then
  echo "archives: skipped, bsdtar, 7z or lha missing (apt-get install libarchive-tools 7zip jlha-utils)"
else
  rm -rf archive-set && mkdir archive-set
  sets=("$work"/batch/*.d88)
  cp "${sets[@]:0:100}" archive-set/
  (cd archive-set && bsdtar --format zip -cf ../set.zip ./*.d88 &&
    bsdtar --format 7zip --options 7zip:compression=lzma2 -cf ../set.7z ./*.d88 &&
    lha a ../set.lzh ./*.d88 >/dev/null)
  echo "archives of 100 D88 files, $(cat archive-set/*.d88 | wc -c) bytes:" \
    "zip $(stat -c %s set.zip), 7z $(stat -c %s set.7z), lzh $(stat -c %s set.lzh) bytes"
  for archive in set.zip set.7z set.lzh; do
    found=$("$tool" --check --json "$work/$archive" | grep -c '"record":"file"' || true)
    if [ "$found" -lt 100 ]; then
      echo "--check --json $archive gave $found file records, not 100" >&2
      exit 1
    fi
    archive_rounds "$work/$archive" "$work/archive-set"
  done
  for archive in set.zip set.7z set.lzh; do
    peak=$(/usr/bin/time -v "$tool" --check --json "$work/$archive" 2>&1 >/dev/null |
      awk -F': ' '/Maximum resident set size/ { print $2 }')
    echo "peak resident memory of d88unpack --check --json $archive: $peak KiB"
  done
fi
