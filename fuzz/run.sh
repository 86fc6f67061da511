#!/bin/sh
# Builds one fuzz target with clang and runs it from its seeds and
# dictionary:
#   fuzz/run.sh TARGET [SECONDS] [more libFuzzer options...]
# The library and the target are built in build/fuzz (-DVX_FUZZ=ON). The
# corpus grows in build/fuzz/corpus/TARGET, and an input that crashes the
# target is written to build/fuzz/artifacts/TARGET/: once the library is
# mended, copy it to fuzz/TARGET/crashes/ so that the replay keeps it
# fixed. JOBS (default 2) is the build's parallelism.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
target=${1:?usage: fuzz/run.sh TARGET [SECONDS] [libFuzzer options...]}
seconds=${2:-300}
shift
[ $# -gt 0 ] && shift
build=$root/build/fuzz
"$root/fuzz/configure.sh" "$build"
cmake --build "$build" -j "${JOBS:-2}" --target "fuzz_$target"
mkdir -p "$build/corpus/$target" "$build/artifacts/$target"
dict=$root/fuzz/$target/$target.dict
# The target's own libFuzzer options (fuzz/TARGET/TARGET.options) are built
# into its program, ahead of these.
set -- -max_total_time="$seconds" -artifact_prefix="$build/artifacts/$target/" "$@"
[ -f "$dict" ] && set -- -dict="$dict" "$@"
# No settings of the machine or the home folder.
: > "$build/empty.vxmediarc"
export ZIROZIDRC=$build/empty.vxmediarc
exec "$build/fuzz/fuzz_$target" "$@" "$build/corpus/$target" "$root/fuzz/$target/seeds"
