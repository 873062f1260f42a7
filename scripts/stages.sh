# Sourced by run.sh and test.sh: runs named stages quietly, one line each.
# A stage's output goes to its own log file under STAGE_LOG_DIR; when the
# stage fails, the end of that log is shown. stage_summary prints every
# stage with its time and result, and fails when one of them did.
#
#   stage NAME [--after OTHER]... COMMAND [ARGS...]
#
# --after skips the stage when the stage OTHER did not pass. A stage that
# passes but prints a line starting with "skip" (any case) shows that line,
# so a tier that could not run here says why.

STAGE_LOG_DIR=${STAGE_LOG_DIR:-build-logs}
STAGE_TAIL_LINES=${STAGE_TAIL_LINES:-60}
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

stage() {
  local name=$1 log status=0 start took note after
  shift
  while [[ ${1:-} == --after ]]; do
    after=$(stage_result_of "$2")
    shift 2
    if [[ $after != ok ]]; then
      printf '%-16s skipped (needs a stage that did not pass)\n' "$name"
      stage_record "$name" skipped 0
      return 0
    fi
  done
  mkdir -p "$STAGE_LOG_DIR"
  log=$STAGE_LOG_DIR/${name// /-}.log
  printf '%-16s ' "$name"
  start=$SECONDS
  "$@" >"$log" 2>&1 </dev/null || status=$?
  took=$((SECONDS - start))
  if [[ $status -eq 0 ]]; then
    note=$(grep -i -m1 '^skip' "$log" || true)
    echo "ok, ${took} s${note:+ ($note)}"
    stage_record "$name" ok "$took"
    return 0
  fi
  echo "FAILED, ${took} s (exit status $status); the end of $log:"
  tail -n "$STAGE_TAIL_LINES" "$log" | sed 's/^/  | /'
  stage_record "$name" FAILED "$took"
  return 0
}

# Stops at once when the named stage did not pass (for stages nothing can follow).
stage_required() {
  [[ $(stage_result_of "$1") == ok ]] || { stage_summary; exit 1; }
}

stage_summary() {
  local i failed=() total=0
  echo
  echo "Summary (logs in $STAGE_LOG_DIR):"
  for i in "${!stage_names[@]}"; do
    printf '  %-16s %-8s %5d s\n' "${stage_names[$i]}" "${stage_results[$i]}" "${stage_seconds[$i]}"
    total=$((total + stage_seconds[i]))
    [[ ${stage_results[$i]} == ok ]] || failed+=("${stage_names[$i]}")
  done
  printf '  %-16s %-8s %5d s\n' "all" "" "$total"
  if [[ ${#failed[@]} -gt 0 ]]; then
    printf 'Did not pass: %s\n' "$(IFS=,; echo "${failed[*]}" | sed 's/,/, /g')"
    return 1
  fi
  echo "Every stage passed."
}
