#!/usr/bin/env bash
# xvfb-run.sh <width>x<height>x<depth> <program> [args...]
# Runs the program on a virtual X display of its own, stopped by its pid when the
# program ends; exits with the program's code.
set -euo pipefail
source "$(dirname "$0")/xvfb.sh"
screen=$1
shift
xvfb_pid=""
trap quillmere_stop_xvfb EXIT
quillmere_start_xvfb "$screen"
set +e
"$@"
code=$?
set -e
exit $code
