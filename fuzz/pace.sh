#!/bin/sh
# Measures how fast the fuzz targets run: builds them in build/fuzz (as
# fuzz/run.sh does), runs each for SECONDS from its seeds and dictionary
# (its options file is built into its program) into a fresh corpus of its
# own under build/fuzz/pace/, pinned to one core, and prints a line a
# target: executions, processor seconds of the fuzzer process (user +
# system), executions per processor second, peak resident size.
#   fuzz/pace.sh SECONDS [TARGET...]
# Every target unless told. CORES (default "0") lists the cores to use,
# one run on each at a time; JOBS (default 2) is the build's parallelism.
# An input that crashes a target is written to build/fuzz/artifacts/TARGET/
# and its line says so; the script then exits 1.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:?usage: fuzz/pace.sh SECONDS [TARGET...]}
shift
if [ $# -eq 0 ]; then
  for dir in "$root"/fuzz/*/; do
    name=$(basename "$dir")
    [ -f "$dir/$name.cc" ] && set -- "$@" "$name"
  done
fi
build=$root/build/fuzz
"$root/fuzz/configure.sh" "$build"
programs=""
for target in "$@"; do programs="$programs fuzz_$target"; done
# shellcheck disable=SC2086  # one word a program
cmake --build "$build" -j "${JOBS:-2}" --target $programs
pace=$build/pace
rm -rf "$pace"
mkdir -p "$pace"
: > "$build/empty.vxmediarc"
export ZIROZIDRC=$build/empty.vxmediarc

# One target's run on a core; leaves TARGET.line in $pace.
measure() {
  target=$1 core=$2
  corpus=$pace/$target
  mkdir -p "$corpus" "$build/artifacts/$target"
  dict=$root/fuzz/$target/$target.dict
  set -- -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$build/artifacts/$target/"
  [ -f "$dict" ] && set -- "$@" -dict="$dict"
  status=ok
  /usr/bin/time -f '%U %S %M' -o "$pace/$target.time" taskset -c "$core" \
    "$build/fuzz/fuzz_$target" "$@" "$corpus" "$root/fuzz/$target/seeds" > "$pace/$target.log" 2>&1 ||
    status=crash
  # The executions as libFuzzer counts them; after a crash, its last report.
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$pace/$target.log" | tail -n 1)
  [ -n "$execs" ] || execs=$(sed -n 's/^#\([0-9][0-9]*\).*/\1/p' "$pace/$target.log" | tail -n 1)
  tail -n 1 "$pace/$target.time" | awk -v t="$target" -v e="${execs:-0}" -v s="$status" '{
    cpu = $1 + $2
    printf "%-18s %10d %8.2f %10.1f %8.1f  %s\n", t, e, cpu, (cpu > 0 ? e / cpu : 0), $3 / 1024, s }' \
    > "$pace/$target.line"
}

# The targets dealt to the cores in turn; each core runs its share one
# after another.
set -f
cores=${CORES:-0}
n=0
for core in $cores; do n=$((n + 1)); done
[ "$n" -gt 0 ] || { echo "fuzz/pace.sh: CORES names no core" >&2; exit 2; }
i=0
for core in $cores; do
  (
    k=0
    for target in "$@"; do
      [ $((k % n)) -eq "$i" ] && measure "$target" "$core"
      k=$((k + 1))
    done
  ) &
  i=$((i + 1))
done
wait
printf "%-18s %10s %8s %10s %8s  %s\n" target execs cpu_s execs/cpu_s rss_mb status
failed=0
for target in "$@"; do
  cat "$pace/$target.line"
  grep -q ' crash$' "$pace/$target.line" && failed=1
done
exit "$failed"
