#!/usr/bin/env bash
# wine-run.sh <prefix> <program.exe> [args...]
# Runs a cross-built Windows program under wine in the given prefix and exits with
# its exit code. The first caller creates the prefix; parallel callers wait for it.
set -euo pipefail
prefix=$1
shift

export WINEPREFIX=$prefix
export WINEDEBUG=-all
# No Mono or Gecko installers: the test programs are plain console programs.
export WINEDLLOVERRIDES="mscoree=;mshtml="
# Arguments reach the program as UTF-16 converted from this locale.
export LC_ALL=C.UTF-8
unset DISPLAY

mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9
if [ ! -f "$prefix/.quillmere-ready" ]; then
  rm -rf "$prefix"
  echo "creating wine prefix $prefix" >&2
  wineboot -i >/dev/null 2>&1
  # wineboot returns before the prefix is written out; the server's end means it is.
  wineserver -w
  touch "$prefix/.quillmere-ready"
fi
flock -u 9
exec 9>&-

exec wine "$@"
