#!/bin/sh
# Set-up and build for libvxmedia on Debian 12.
#   ./build.sh         install missing packages, build the release library,
#                      its programs and the benchmarks (build/release), then
#                      run the server vxmediad in the foreground on loopback,
#                      serving movies/ (tools/vxmediad/serve.sh)
#   ./build.sh build   the same without starting the server
#   ./build.sh test    install missing packages, build the test build with
#                      AddressSanitizer and UndefinedBehaviorSanitizer
#                      (build/test), start rpcbind when it is not
#                      running, and run every test
set -eu
cd "$(dirname "$0")"
mode=${1:-serve}

packages="cmake ninja-build g++ pkg-config libgtest-dev libbenchmark-dev
          libxml2-dev libxml2-utils libcurl4-openssl-dev zlib1g-dev
          libtirpc-dev libmpg123-dev ccache python3 binutils ffmpeg sox mediainfo
          libimage-exiftool-perl rpcsvc-proto rpcbind python3-pyftpdlib vsftpd"

missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
if [ -n "$missing" ]; then
  echo "installing:$missing"
  if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends $missing
fi

# The port mapper test (label portmap) registers the server with rpcbind;
# the other RPC tests start their servers on fixed ports themselves.
if [ "$mode" = test ] && ! pgrep -x rpcbind >/dev/null; then
  if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
  $sudo /usr/sbin/rpcbind -w
fi

jobs=$(nproc 2>/dev/null || echo 2)
case "$mode" in
  build|serve)
    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVX_BUILD_BENCH=ON
    cmake --build build/release
    if [ "$mode" = serve ]; then exec tools/vxmediad/serve.sh build/release; fi
    ;;
  test)
    # .ci/measure times these three steps cold: change both together.
    # One test process more than the cores: the tests spend a sixth of
    # their time waiting on the tools they start and on their servers, and
    # the extra process fills those waits.
    cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Test -DVX_SANITIZE=address -DVX_BUILD_TESTS=ON
    cmake --build build/test
    ctest --test-dir build/test --output-on-failure -j "$((jobs + 1))"
    ;;
  *)
    echo "usage: $0 [serve|build|test]" >&2
    exit 2
    ;;
esac
