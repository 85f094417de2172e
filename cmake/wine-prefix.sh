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

# The first program of a wine server's session waits while wineboot starts the
# session and its services, 20 s and more on a busy machine, and one that comes as
# the server leaves, 3 s after its last program, races its exit. Here, under the
# caller's lock, the prefix's server is started to stay 30 s after its last program
# (it ends itself), and a program that does nothing waits for the session's boot:
# the programs of a test run, one after another or side by side, then share one
# booted session.
quillmere_wine_session_ready() {
  wineserver -p30 2>/dev/null || true
  wine cmd.exe /c exit >/dev/null 2>&1 ||
    { echo "the wine session of $WINEPREFIX did not start" >&2; return 1; }
}

# Imports the registry text on standard input into $WINEPREFIX once, noted by the
# marker file $1 in the prefix, named with the text's checksum so that a changed
# text reaches prefixes made before; $2 names the step in a failure message.
quillmere_wine_registry_once() {
  local prefix=$WINEPREFIX what=$2 text sum marker
  text="$prefix/$1.incoming"
  cat >"$text"
  sum=$(cksum <"$text" | cut -d' ' -f1)
  marker=$1-$sum
  if [ -f "$prefix/$marker" ]; then
    rm -f "$text"
    return 0
  fi
  # Another text's marker goes: that text is no longer the one in force.
  rm -f "$prefix/$1"-*
  mv "$text" "$prefix/$marker.reg"
  (unset DISPLAY; wine reg import "$prefix/$marker.reg" && wineserver -w) >>"$prefix.wineboot.log" 2>&1 ||
    { echo "$what in the wine prefix failed:" >&2; tail -n 20 "$prefix.wineboot.log" >&2; return 1; }
  touch "$prefix/$marker"
}

# Wine has none of Windows' UI fonts: its UI faces and the Chinese faces are mapped to
# the installed Noto CJK font, or Latin text falls back to a serif face and Chinese in
# wine's own frames shows boxes; Consolas, the capture log's monospace face, to the
# monospace cut of the same font (fonts-noto-cjk), which has the Chinese glyphs too.
# Text is smoothed as a Windows install does out of the box (ClearType): under
# wine's own default, greyscale, Qt blends text with a fixed gamma that leaves dark
# text on a light ground a third lighter than light text on a dark one, so the light
# theme's texts look thinner. Each done once per prefix, under the caller's lock.
quillmere_wine_fonts_ready() {
  local face
  {
    printf 'REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n'
    for face in "Segoe UI" "Tahoma" "MS Shell Dlg" "MS Shell Dlg 2" "Arial" "Microsoft YaHei" \
      "Microsoft YaHei UI" "SimSun" "NSimSun" "SimHei" "MS UI Gothic"; do
      printf '"%s"="Noto Sans CJK SC"\r\n' "$face"
    done
    printf '"Consolas"="Noto Sans Mono CJK SC"\r\n'
  } | quillmere_wine_registry_once .quillmere-fonts "mapping the fonts" || return 1
  printf 'REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Control Panel\\Desktop]\r\n"FontSmoothing"="2"\r\n"FontSmoothingType"=dword:00000002\r\n' |
    quillmere_wine_registry_once .quillmere-font-smoothing "setting the text smoothing"
}
