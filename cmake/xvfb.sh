# Sourced by the run scripts that need an X display: a virtual one of their own.
# quillmere_start_xvfb <width>x<height>x<depth>: Xvfb picks a free display itself
# and writes its number to the descriptor given (no race between runs side by side,
# as picking a number first would have); sets DISPLAY and xvfb_pid.
quillmere_start_xvfb() {
  local screen=$1 display_file display
  display_file=$(mktemp)
  Xvfb -displayfd 8 -screen 0 "$screen" -nolisten tcp 8>"$display_file" 2>/dev/null &
  xvfb_pid=$!
  for _ in $(seq 1 300); do
    [ -s "$display_file" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  display=$(head -n1 "$display_file")
  rm -f "$display_file"
  [ -n "$display" ] || { echo "Xvfb did not start" >&2; return 1; }
  export DISPLAY=":$display"
}

# Stops the display quillmere_start_xvfb started, by its process id.
quillmere_stop_xvfb() {
  if [ -n "${xvfb_pid:-}" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
}
