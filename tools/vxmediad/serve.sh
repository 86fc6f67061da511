#!/bin/sh
# Runs vxmediad in the foreground on loopback, serving the folder movies/ of
# the checkout, the way a newcomer first meets it (./build.sh ends here).
#
#   tools/vxmediad/serve.sh [BUILD_DIR]      BUILD_DIR: build/release
#
# On the first run a short movie (MPEG-2 pictures and PCM sound in MXF) is
# made in the folder with ffmpeg, so that a client has something to open.
# The server registers with the port mapper when one answers, starting
# rpcbind first when this user may (root, or sudo without a password), and
# listens on a fixed port either way. It prints the port and the command
# that copies the movie through it with the example host. Ctrl-C or SIGTERM
# ends it with status 0.
#
# Environment: VXMEDIAD_PORT (7470), VXMEDIAD_MOVIES (movies/ of the
# checkout), VXMEDIAD_PORTMAP=no (never use the port mapper).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd -P)
build=${1:-$root/build/release}
case "$build" in /*) ;; *) build=$root/$build ;; esac
port=${VXMEDIAD_PORT:-7470}
movies=${VXMEDIAD_MOVIES:-$root/movies}
mkdir -p "$movies"
movies=$(cd "$movies" && pwd -P)

server=$build/tools/vxmediad/vxmediad
client=$build/examples/moviecopy
for p in "$server" "$client"; do
  if [ ! -x "$p" ]; then
    echo "serve.sh: $p is not built (run ./build.sh build)" >&2
    exit 1
  fi
done

if [ ! -s "$movies/sample.mxf" ]; then
  echo "making $movies/sample.mxf (2 s of test pictures and a tone)"
  ffmpeg -v error -y -f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=frequency=1000:sample_rate=48000 \
    -t 2 -c:v mpeg2video -b:v 8M -pix_fmt yuv420p -c:a pcm_s16le -ac 2 "$movies/sample.tmp.mxf"
  mv "$movies/sample.tmp.mxf" "$movies/sample.mxf"
fi

# The port mapper: used when one answers; started when this user may.
portmap=no
if [ "${VXMEDIAD_PORTMAP:-}" != no ]; then
  if rpcinfo -p 127.0.0.1 >/dev/null 2>&1; then
    portmap=yes
  elif [ -x /usr/sbin/rpcbind ]; then
    if [ "$(id -u)" -eq 0 ]; then
      /usr/sbin/rpcbind -w && portmap=yes
    elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
      sudo -n /usr/sbin/rpcbind -w && portmap=yes
    fi
    if [ $portmap = yes ]; then
      # rpcbind answers a moment after it forks.
      for i in 1 2 3 4 5 6 7 8 9 10; do
        rpcinfo -p 127.0.0.1 >/dev/null 2>&1 && break
        sleep 0.2
      done
    fi
  fi
fi

if [ $portmap = yes ]; then
  options=""
  copy="$client --host 127.0.0.1 $movies/sample.mxf $movies/copy.mov"
  how="registered with the port mapper"
else
  options="--no-portmap"
  # Without the port mapper the client is told the port by a settings file.
  printf 'debug mediaApiRpcPort %s\n' "$port" > "$movies/client.rc"
  copy="ZIROZIDRC=$movies/client.rc $client --host 127.0.0.1 $movies/sample.mxf $movies/copy.mov"
  if [ "${VXMEDIAD_PORTMAP:-}" = no ]; then
    how="without the port mapper"
  else
    how="without the port mapper (none answers, and only root may start rpcbind)"
  fi
fi

echo "vxmediad serves $movies on 127.0.0.1 port $port, $how."
echo "Copy the sample movie through it, from another terminal:"
echo "  $copy"
echo "Ctrl-C ends the server."
# shellcheck disable=SC2086
exec "$server" --bind 127.0.0.1 --port "$port" $options --mount-root "$movies"
