#!/bin/sh
# Configures the libFuzzer build (clang, -DVX_FUZZ=ON) in the folder given,
# once: fuzz/run.sh and fuzz/pace.sh build their targets there.
#   fuzz/configure.sh BUILD_FOLDER
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: fuzz/configure.sh BUILD_FOLDER}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVX_FUZZ=ON -DVX_UNITY_BATCH=8
fi
