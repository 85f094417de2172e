#!/usr/bin/env bash
# wine-gui-run.sh <prefix> <program.exe> [args...]
# Like wine-run.sh, for programs that open windows: a virtual X display of its own
# (Xvfb, stopped by its pid) and a wine prefix used by one such program at a time,
# with Windows' UI fonts mapped to one that is installed. A <program> not ending in
# .exe is a Linux program run there, with WINEPREFIX and DISPLAY set, which starts
# the Windows programs itself.
set -euo pipefail
source "$(dirname "$0")/wine-prefix.sh"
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
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

# Xvfb picks a free display and writes its number to the descriptor given; its screen
# is QUILLMERE_XVFB_SCREEN (width x height x depth) when set.
display_file=$(mktemp)
Xvfb -displayfd 8 -screen 0 "${QUILLMERE_XVFB_SCREEN:-2560x1600x24}" -nolisten tcp 8>"$display_file" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 1 100); do
  [ -s "$display_file" ] && break
  sleep 0.1
done
display=$(head -n1 "$display_file")
rm -f "$display_file"
[ -n "$display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"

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
