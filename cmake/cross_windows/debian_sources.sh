# Sourced by the Windows library builds: fetches Debian source packages through apt
# with a source list of our own, made from the machine's Debian entries; the
# machine's apt configuration is not touched.
#
# debian_sources_fetch <work folder> <target folder> <package[=version]>...
# unpacks each package into <target folder>; apt's state lives in <work folder>/apt
# and is removed again. Stops the script, with apt's output, when one fails.
debian_sources_fetch() {
  local work=$1 target=$2
  shift 2
  # Source entries of the machine's own release: the same places its binary packages
  # come from, with "deb-src" in place of "deb". Other vendors' entries are left out.
  local codename
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [ -n "$codename" ] || { echo "no release code name in /etc/os-release" >&2; exit 1; }
  local apt_dir=$work/apt
  rm -rf "$apt_dir"
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  local f type rest opts
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    while read -r type rest; do
      [ "$type" = deb ] || continue
      # deb [options] uri suite components...
      set -- $rest
      opts=""
      if [ "${1:0:1}" = "[" ]; then
        while [ "${1: -1}" != "]" ]; do opts="$opts $1"; shift; done
        opts="$opts $1"
        shift
      fi
      case "$2" in "$codename" | "$codename"-updates | "$codename"-security)
        echo "deb-src$opts $*" >>"$apt_dir/sources.list.d/machine.list" ;;
      esac
    done <"$f"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # deb822 stanzas: keep those of our release's suites, as source entries.
    awk -v codename="$codename" '
      function flush() {
        if (stanza != "" && deb && keep) print stanza "\n"
        stanza = ""; deb = 0; keep = 0
      }
      /^[ \t]*$/ { flush(); next }
      /^#/ { next }
      /^Types:/ { if ($0 ~ /(^|[ \t])deb([ \t]|$)/) deb = 1; stanza = stanza "Types: deb-src\n"; next }
      /^Suites:/ {
        for (i = 2; i <= NF; i++)
          if ($i == codename || $i == codename "-updates" || $i == codename "-security") keep = 1
      }
      { stanza = stanza $0 "\n" }
      END { flush() }' "$f" >"$apt_dir/sources.list.d/$(basename "$f")"
  done
  local apt_opts=(
    -o Dir::Etc::SourceList=/dev/null
    -o Dir::Etc::SourceParts="$apt_dir/sources.list.d"
    -o Dir::State::Lists="$apt_dir/lists"
    -o Dir::Cache="$apt_dir/cache"
    -o Debug::NoLocking=1
    -q
  )
  [ "$(id -u)" -ne 0 ] || apt_opts+=(-o APT::Sandbox::User=root)
  apt-get "${apt_opts[@]}" update >"$work/apt-update.log" 2>&1 ||
    { cat "$work/apt-update.log" >&2; exit 1; }
  mkdir -p "$target"
  local p name
  for p in "$@"; do
    name=${p%%=*}
    # A newer revision listed by an update suite may be missing from a partial mirror;
    # the release's own revision is the fall-back (unless a version is asked for).
    (cd "$target" && apt-get "${apt_opts[@]}" source "$p" >"$work/source-$name.log" 2>&1) ||
      { [ "$p" = "$name" ] && (cd "$target" && apt-get "${apt_opts[@]}" source "$p/$codename" >"$work/source-$name.log" 2>&1); } ||
      { cat "$work/source-$name.log" >&2; exit 1; }
  done
  rm -rf "$apt_dir"
}
