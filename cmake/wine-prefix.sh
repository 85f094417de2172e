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

# Wine has none of Windows' UI fonts: its UI faces and the Chinese faces are mapped to
# the installed Noto CJK font, or Latin text falls back to a serif face and Chinese in
# wine's own frames shows boxes. Done once per prefix, under the caller's lock.
quillmere_wine_fonts_ready() {
  local prefix=$WINEPREFIX
  [ -f "$prefix/.quillmere-fonts" ] && return 0
  local reg="$prefix/quillmere-fonts.reg" face
  {
    printf 'REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n'
    for face in "Segoe UI" "Tahoma" "MS Shell Dlg" "MS Shell Dlg 2" "Arial" "Microsoft YaHei" \
      "Microsoft YaHei UI" "SimSun" "NSimSun" "SimHei" "MS UI Gothic" "Consolas"; do
      printf '"%s"="Noto Sans CJK SC"\r\n' "$face"
    done
  } >"$reg"
  (unset DISPLAY; wine reg import "$reg" && wineserver -w) >>"$prefix.wineboot.log" 2>&1 ||
    { echo "mapping the fonts in the wine prefix failed:" >&2; tail -n 20 "$prefix.wineboot.log" >&2; return 1; }
  touch "$prefix/.quillmere-fonts"
}
