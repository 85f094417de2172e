#!/usr/bin/env bash
# wine-run.sh <prefix> <program.exe> [args...]
# Runs a cross-built Windows program under wine in the given prefix and exits with
# its exit code. The first caller creates the prefix; parallel callers wait for it.
set -euo pipefail
source "$(dirname "$0")/wine-prefix.sh"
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
quillmere_wine_prefix_ready
quillmere_wine_session_ready
flock -u 9
exec 9>&-

exec wine "$@"
