# Quiet set-up for test.sh and demo.sh (sourced, not run): each step prints
# one line, "<what> ... <outcome>", while its own output (apt's, the
# compiler's, ctest's) goes to a log file under build/logs/. A step that
# fails names its log and shows the log's tail, and the script stops.

steps_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
log_dir=$steps_root/build/logs
mkdir -p "$log_dir"

# How long a step took, for its line: "12 s", "3 min 05 s".
took() {
  local seconds=$(( SECONDS - $1 ))
  if [ $seconds -lt 60 ]; then echo "$seconds s"; else printf '%d min %02d s\n' $((seconds / 60)) $((seconds % 60)); fi
}

# The log of a step, as a path relative to the tree (shorter to read).
log_file() { echo "$log_dir/$1.log"; }
shown_path() { echo "${1#"$steps_root"/}"; }

step_failed() {
  local log=$1
  echo "FAILED"
  echo "  see $(shown_path "$log"); its last lines:"
  tail -n 25 "$log" | sed 's/^/  | /'
  exit 1
}

# step "<what>" <log name> command [arguments...]
step() {
  local what=$1 log start=$SECONDS
  log=$(log_file "$2")
  shift 2
  printf '%s ... ' "$what"
  if "$@" >"$log" 2>&1; then
    echo "ok ($(took $start))"
  else
    step_failed "$log"
  fi
}

# test_step "<what>" <log name> command [arguments...]: a step that runs
# ctest. Its line gives the count of tests passed; ctest's own closing
# summary line follows as ctest printed it, and on failure the list of the
# tests that failed.
test_step() {
  local what=$1 log summary total failed start=$SECONDS
  log=$(log_file "$2")
  shift 2
  printf '%s ... ' "$what"
  if "$@" >"$log" 2>&1; then
    summary=$(grep -E '^[0-9]+% tests passed' "$log" | tail -n 1 || true)
    total=$(echo "$summary" | grep -oE '[0-9]+$' || true)
    failed=$(echo "$summary" | grep -oE '[0-9]+ tests failed' | grep -oE '^[0-9]+' || true)
    echo "$(( ${total:-0} - ${failed:-0} )) passed ($(took $start))"
    echo "$summary"
  else
    summary=$(grep -E '^[0-9]+% tests passed' "$log" | tail -n 1 || true)
    if [ -z "$summary" ]; then
      step_failed "$log"
    fi
    echo "FAILED"
    echo "$summary"
    sed -n '/^The following tests FAILED:/,/^$/p' "$log" | sed '/^$/d; /^Errors while running CTest/d; s/^/  /'
    echo "  see $(shown_path "$log")"
    exit 1
  fi
}
