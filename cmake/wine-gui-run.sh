#!/usr/bin/env bash
# wine-gui-run.sh <prefix> <program.exe> [args...]
# Like wine-run.sh, for programs that open windows: a virtual X display of its own
# (Xvfb, stopped by its pid) and a wine prefix used by one such program at a time,
# with Windows' UI fonts mapped to one that is installed. A <program> not ending in
# .exe is a Linux program run there, with WINEPREFIX and DISPLAY set, which starts
# the Windows programs itself.
set -euo pipefail
source "$(dirname "$0")/wine-prefix.sh"
source "$(dirname "$0")/xvfb.sh"
prefix=$1
shift

export WINEPREFIX=$prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=;mshtml="
export LC_ALL=C.UTF-8

mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9

xvfb_pid=""
cleanup() {
  # Let this prefix's wine processes end before their display goes away.
  wineserver -w 2>/dev/null || true
  quillmere_stop_xvfb
}
trap cleanup EXIT

# Its screen is QUILLMERE_XVFB_SCREEN (width x height x depth) when set.
quillmere_start_xvfb "${QUILLMERE_XVFB_SCREEN:-2560x1600x24}"

quillmere_wine_prefix_ready
quillmere_wine_fonts_ready

set +e
case "$1" in
  *.exe) wine "$@" ;;
  *) "$@" ;;
esac
code=$?
set -e
# A program that dies before writing anything would otherwise fail without a word.
[ "$code" -eq 0 ] || echo "$(basename "$1") under wine exited with code $code" >&2
exit $code
