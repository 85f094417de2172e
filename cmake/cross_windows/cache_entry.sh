# Sourced by the builds from Debian's source: one entry of the per-user cache, made
# once and shared by every checkout on the machine.
#
# cache_entry_begin <area folder> <key>
#   Takes the area's lock (a second set-up waits here until the first has finished)
#   and sets entry=<area>/<key>, the final folder. Returns 0 when a complete entry is
#   there already (its marker holds the key), 1 when it must be built: then the build
#   goes to staging=<area>/.staging-<key>, made empty here, whose "root" folder is
#   installed to with DESTDIR so that the final path is what the build has baked in.
# cache_entry_commit
#   Moves the staged entry into place in one rename and writes its marker, so a
#   killed build leaves no half entry under the final name.
# Entries of other keys that no set-up has used for a week are removed.

cache_entry_begin() {
  cache_area=$1
  cache_key=$2
  mkdir -p "$cache_area"
  cache_area=$(cd "$cache_area" && pwd)
  entry=$cache_area/$cache_key
  staging=$cache_area/.staging-$cache_key
  exec 9>"$cache_area/.lock"
  if ! flock -n 9; then
    echo "$(basename "$cache_area"): waiting for another set-up that builds it" >&2
    flock 9
  fi
  find "$cache_area" -mindepth 1 -maxdepth 1 ! -name "$cache_key" ! -name ".staging-$cache_key" \
    ! -name .lock -mtime +7 -exec rm -rf {} +
  if [ -f "$entry/.quillmere-cache" ] && [ "$(cat "$entry/.quillmere-cache")" = "$cache_key" ]; then
    touch "$entry"
    return 0
  fi
  rm -rf "$entry" "$staging"
  mkdir -p "$staging/root"
  return 1
}

cache_entry_commit() {
  local built=$staging/root$entry
  [ -d "$built" ] || { echo "cache: nothing was installed under $built" >&2; exit 1; }
  echo "$cache_key" >"$built/.quillmere-cache"
  mv "$built" "$entry"
  rm -rf "$staging"
}
