# Sourced by the wine run scripts: makes $WINEPREFIX ready once, under the caller's lock.
# The prefix is created without a display, as a console program's is, so one created for
# windowed programs starts the same way; wineboot's output is kept and shown on failure.
quillmere_wine_prefix_ready() {
  local prefix=$WINEPREFIX
  [ -f "$prefix/.quillmere-ready" ] && return 0
  local log="$prefix.wineboot.log"
  local attempt
  for attempt in 1 2; do
    rm -rf "$prefix"
    echo "creating wine prefix $prefix" >&2
    # wineboot returns before the prefix is written out; the server's end means it is.
    if (unset DISPLAY; wineboot -i && wineserver -w) >"$log" 2>&1; then
      touch "$prefix/.quillmere-ready"
      return 0
    fi
    echo "creating the wine prefix failed (attempt $attempt); wineboot said:" >&2
    tail -n 40 "$log" >&2 || true
  done
  return 1
}
