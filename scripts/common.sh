# Sourced by the commands in this folder: the source and build folders, and the
# run of a program built there.
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QUILLMERE_BUILD_DIR:-$top/build}
# What is built from Debian's source and the compiler cache: per user, outside any
# checkout, so every clone on the machine reuses them.
cache=${QUILLMERE_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/quillmere}
export QUILLMERE_CACHE_DIR=$cache

# run_built <program below the build folder> [args...]: builds (scripts/setup),
# then replaces this shell with the program, so that Ctrl-C and the exit code
# reach it and come from it directly.
run_built() {
  "$top/scripts/setup"
  local program=$build/$1
  shift
  exec "$program" "$@"
}

# warn_if_little_space <folder> <MiB> <what>: a full disk shows up much later as odd
# failures (a wine prefix or a browser profile that cannot be written), so say it first.
warn_if_little_space() {
  local folder=$1 need=$2 what=$3 free
  while [ ! -d "$folder" ]; do folder=$(dirname "$folder"); done
  free=$(df -Pm "$folder" | awk 'NR == 2 { print $4 }')
  if [ -n "$free" ] && [ "$free" -lt "$need" ]; then
    echo "warning: only $free MiB free under $folder; $what needs about $need MiB" >&2
  fi
}
