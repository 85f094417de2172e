# Sourced by the commands in this folder: the source and build folders, and the
# run of a program built there.
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QUILLMERE_BUILD_DIR:-$top/build}

# run_built <program below the build folder> [args...]: builds (scripts/setup),
# then replaces this shell with the program, so that Ctrl-C and the exit code
# reach it and come from it directly.
run_built() {
  "$top/scripts/setup"
  local program=$build/$1
  shift
  exec "$program" "$@"
}
