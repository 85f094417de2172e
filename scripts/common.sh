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

# with_progress <what> <cache area> <command> [args...]: runs the command (its standard
# output stays the caller's) and, while it runs, prints a line a minute to standard
# error with the build step its area's staging log has reached. A cold build of Qt,
# or the wait for another set-up that builds it, is otherwise silent for half an hour.
with_progress() {
  local what=$1 area=$2
  shift 2
  progress_ticker "$what" "$area" >&2 &
  local ticker=$! status=0
  "$@" || status=$?
  kill "$ticker" 2>/dev/null || true
  wait "$ticker" 2>/dev/null || true
  return "$status"
}

progress_ticker() {
  local what=$1 area=$2 minutes=0 step pause=
  # The pause is a child that holds no output of ours and goes with the ticker.
  trap 'kill $pause 2>/dev/null; exit 0' TERM
  while :; do
    sleep 60 >/dev/null 2>&1 &
    pause=$!
    wait "$pause"
    minutes=$((minutes + 1))
    # Ninja's "[done/total]" lines, in whichever staging build log is newest.
    step=$(find "$area" -maxdepth 3 -path '*/.staging-*' -name '*.log' -printf '%T@ %p\n' 2>/dev/null |
      sort -n | tail -n1 | cut -d' ' -f2- | xargs -r grep -ao '^\[[0-9]*/[0-9]*\]' 2>/dev/null |
      tail -n1 || true)
    echo "$what: still at work after $minutes min${step:+, build step ${step//[\[\]]/}}"
  done
}

# test_jobs: how many tests to run at once on this machine. The long tests mostly
# wait (on the worker's pauses and the browser), so several share a core: four per
# core; each may hold a browser or a wine session, so one per GiB of the memory
# free now. Never fewer than two.
test_jobs() {
  local cores mem_mib by_cores by_memory
  cores=$(nproc)
  mem_mib=$(awk '/^MemAvailable:/ { print int($2 / 1024) }' /proc/meminfo)
  by_cores=$((cores * 4))
  by_memory=$((${mem_mib:-2048} / 1024))
  local jobs=$((by_cores < by_memory ? by_cores : by_memory))
  echo $((jobs < 2 ? 2 : jobs))
}
