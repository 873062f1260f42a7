# Sourced by run.sh and test.sh: runs named stages quietly, one line each.
# A stage's output goes to its own log file under STAGE_LOG_DIR; when the
# stage fails, the end of that log is shown. stage_summary prints every
# stage with its time and result, and the time the whole run took, and fails
# when one of them did.
#
#   stage NAME [--after OTHER]... COMMAND [ARGS...]
#   stage_start NAME [--after OTHER]... COMMAND [ARGS...]
#   stage_finish NAME
#
# --after skips the stage when the stage OTHER did not pass. A stage that
# passes but prints a line starting with "skip" (any case) shows that line,
# so a tier that could not run here says why. stage_start runs the stage in
# the background (for stages that mostly wait on the network or the disk, so
# that they overlap the builds); stage_finish waits for it and reports it.
#
# While a stage runs, a line every STAGE_TICK_SECONDS (60) says how far it
# is: its build (make's percentage and the objects compiled, or ninja's
# steps) or its tests (CTest's count), whichever its log showed last, else
# its log's last line. Lines a stage prints that begin with "test skipped: "
# (scripts/ctest-skips.py) are counted on its line and listed in the summary.

STAGE_LOG_DIR=${STAGE_LOG_DIR:-build-logs}
STAGE_TAIL_LINES=${STAGE_TAIL_LINES:-60}
STAGE_TICK_SECONDS=${STAGE_TICK_SECONDS:-60}
# The stage names' column; it widens for a longer name.
stage_width=18
stage_names=()
stage_results=()
stage_seconds=()

stage_result_of() {
  local i
  for i in "${!stage_names[@]}"; do
    [[ ${stage_names[$i]} == "$1" ]] && { echo "${stage_results[$i]}"; return; }
  done
  echo "not run"
}

stage_record() {
  stage_names+=("$1")
  stage_results+=("$2")
  stage_seconds+=("$3")
}

stage_log() { echo "$STAGE_LOG_DIR/${1// /-}.log"; }

# The stage's name in its column.
stage_label() { printf '%-*s ' "$stage_width" "$1"; }

# How far the stage whose log is LOG is (see the top).
stage_progress() {
  tr '\r' '\n' 2>/dev/null <"$1" | awk '
    /^\[ *[0-9]+%\] / { objects += / object /; p = $0; sub(/^\[ */, "", p); sub(/%.*/, "", p)
                         last = "built " p "%, " objects " objects compiled"; next }
    /^\[[0-9]+\/[0-9]+\] / { p = $1; gsub(/[][]/, "", p); split(p, n, "/")
                             last = n[1] " of " n[2] " build steps"; next }
    /^ *[0-9]+\/[0-9]+ Test +#/ { split($1, n, "/"); last = n[1] " of " n[2] " tests run"; next }
    NF { line = $0 }
    END { if (last == "") last = substr(line, 1, 100); print last }'
}

# While the process WATCHED lives, a line every STAGE_TICK_SECONDS saying how
# far stage NAME is. Started in the background; stage_ticker_stop ends it.
stage_ticker() {
  local name=$1 log=$2 watched=$3 start=$SECONDS next
  next=$((start + STAGE_TICK_SECONDS))
  while kill -0 "$watched" 2>/dev/null; do
    if ((SECONDS >= next)); then
      echo "$(stage_label "$name")... $(stage_progress "$log") ($((SECONDS - start)) s)"
      next=$((next + STAGE_TICK_SECONDS))
    fi
    sleep 2
  done
}

stage_ticker_stop() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# Succeeds when every stage named by the --after options passed; records the
# stage as skipped otherwise. Sets stage_options_used to how many arguments
# the options took.
stage_prerequisites() {
  local name=$1
  shift
  ((${#name} < stage_width)) || stage_width=$((${#name} + 1))
  stage_options_used=0
  while [[ ${1:-} == --after ]]; do
    if [[ $(stage_result_of "$2") != ok ]]; then
      echo "$(stage_label "$name")skipped (needs a stage that did not pass)"
      stage_record "$name" skipped 0
      return 1
    fi
    stage_options_used=$((stage_options_used + 2))
    shift 2
  done
}

# Prints the stage's line and records it, from its exit status and time.
stage_report() {
  local name=$1 status=$2 took=$3 log note skipped
  log=$(stage_log "$name")
  stage_label "$name"
  if [[ $status -eq 0 ]]; then
    note=$(grep -i -m1 '^skip' "$log" || true)
    skipped=$(grep -c '^test skipped: ' "$log" || true)
    case $skipped in
      0) ;;
      1) note="${note:+$note; }1 test skipped, named in the summary" ;;
      *) note="${note:+$note; }$skipped tests skipped, named in the summary" ;;
    esac
    echo "ok, ${took} s${note:+ ($note)}"
    stage_record "$name" ok "$took"
    return 0
  fi
  echo "FAILED, ${took} s (exit status $status); the end of $log:"
  tail -n "$STAGE_TAIL_LINES" "$log" | sed 's/^/  | /'
  stage_record "$name" FAILED "$took"
}

stage() {
  local name=$1 status=0 start ticker
  shift
  stage_prerequisites "$name" "$@" || return 0
  shift "$stage_options_used"
  mkdir -p "$STAGE_LOG_DIR"
  start=$SECONDS
  stage_ticker "$name" "$(stage_log "$name")" "$BASHPID" &
  ticker=$!
  "$@" >"$(stage_log "$name")" 2>&1 </dev/null || status=$?
  stage_ticker_stop "$ticker"
  stage_report "$name" "$status" $((SECONDS - start))
}

declare -gA stage_pids=()

stage_start() {
  local name=$1
  shift
  stage_prerequisites "$name" "$@" || return 0
  shift "$stage_options_used"
  mkdir -p "$STAGE_LOG_DIR"
  # The stage's own time is kept beside its log: it may end long before
  # stage_finish asks for it.
  (
    start=$SECONDS
    status=0
    stage_ticker "$name" "$(stage_log "$name")" "$BASHPID" &
    ticker=$!
    "$@" >"$(stage_log "$name")" 2>&1 </dev/null || status=$?
    stage_ticker_stop "$ticker"
    echo $((SECONDS - start)) >"$(stage_log "$name").seconds"
    exit "$status"
  ) &
  stage_pids[$name]=$!
  echo "$(stage_label "$name")started in the background"
}

# Nothing to do for a stage that was skipped rather than started.
stage_finish() {
  local name=$1 status=0
  [[ -n ${stage_pids[$name]:-} ]] || return 0
  wait "${stage_pids[$name]}" || status=$?
  stage_report "$name" "$status" "$(cat "$(stage_log "$name").seconds" 2>/dev/null || echo 0)"
  unset "stage_pids[$name]"
}

# Stops at once when the named stage did not pass (for stages nothing can follow).
stage_required() {
  [[ $(stage_result_of "$1") == ok ]] || { stage_summary; exit 1; }
}

# Background stages not yet finished are waited for first. "all" is the
# time the whole run took (background stages overlap the others). Then every
# test a stage skipped, with its reason.
stage_summary() {
  local i failed=() name line said=
  for name in "${!stage_pids[@]}"; do stage_finish "$name"; done
  echo
  echo "Summary (logs in $STAGE_LOG_DIR):"
  for i in "${!stage_names[@]}"; do
    printf '  %-*s %-8s %5d s\n' "$stage_width" "${stage_names[$i]}" "${stage_results[$i]}" "${stage_seconds[$i]}"
    [[ ${stage_results[$i]} == ok ]] || failed+=("${stage_names[$i]}")
  done
  printf '  %-*s %-8s %5d s\n' "$stage_width" "all" "" "$SECONDS"
  for name in "${stage_names[@]}"; do
    while IFS= read -r line; do
      [[ -n $said ]] || { echo "Skipped tests:"; said=1; }
      echo "  $name: ${line#test skipped: }"
    done < <(grep -h '^test skipped: ' "$(stage_log "$name")" 2>/dev/null || true)
  done
  if [[ ${#failed[@]} -gt 0 ]]; then
    printf 'Did not pass: %s\n' "$(IFS=,; echo "${failed[*]}" | sed 's/,/, /g')"
    return 1
  fi
  echo "Every stage passed."
}
