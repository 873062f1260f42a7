# shellcheck shell=bash
# Sourced by the in-guest scripts: keysim-usb (from $KEYTOOLS_BUILD) plugging
# emulated keys in, with its output, wire log and control pipe in $run.
run=${run:-/run/keysim}
keysim=$KEYTOOLS_BUILD/keysim/usb/keysim-usb
[[ -x $keysim ]] || { echo "$keysim is not built"; exit 1; }

# Starts keysim-usb with the key descriptions given and waits for "ready".
start_keys() {
  local args=() key i
  for key; do args+=(--key "$key"); done
  mkdir -p "$run"
  rm -f "$run"/*
  "$keysim" --control "$run/control" --wire-log "$run/wire.log" "${args[@]}" >"$run/out" 2>"$run/err" &
  keysim_pid=$!
  for ((i = 0; i < 300; i++)); do
    grep -qx ready "$run/out" && { cat "$run/out"; return 0; }
    kill -0 "$keysim_pid" 2>/dev/null || break
    sleep 0.1
  done
  local status=0
  kill -0 "$keysim_pid" 2>/dev/null || wait "$keysim_pid" || status=$?
  echo "keysim-usb did not get ready (status $status)"
  cat "$run/out" "$run/err"
  return 1
}

stop_keys() {
  local status=0
  kill -TERM "$keysim_pid"
  wait "$keysim_pid" || status=$?
  grep -v -x ready "$run/out" | grep -v '^key [0-9]' || true
  [[ $status == 0 ]] || { echo "keysim-usb ended with status $status"; cat "$run/err"; return 1; }
}

# The nodes keysim-usb named: sgN of each disk, hidrawN of each HID key.
key_nodes() {
  awk '$1 == "key" && $3 == "storage" { print $5 } $1 == "key" && $3 == "hid" { print $4 }' "$run/out"
}

