#!/bin/bash
# lockctl list across SERVICES key services on loopback at once, against the
# slowest of them asked alone; and lockctl's peak memory for the fleet.
#
#   fleet-list.sh [--keysim-run KEYSIM_RUN --key DESCRIPTION...] LOCKSERVER LOCKCTL [SERVICES [ROUNDS]]
#
# Without --keysim-run the services share this machine's keys (none, or those
# of the scripts/keysim-run namespace the script runs in): one emulated key
# daemon and one key lock serialise their exchanges, which is not what
# services on machines of their own do. With --keysim-run each service runs
# in a keysim-run namespace of its own, with its own emulated keys (each
# --key, as for keysim-run) and its own key lock, as on a machine of its own
# (root and /dev/fuse; KEYSIM_DAEMON names the daemon as for keysim-run).
#
# Each round times every service alone and then the whole fleet, so that
# both see the same machine; the figures are medians over the rounds.
set -euo pipefail
keysim_run= own_keys=()
while [[ ${1:-} == --keysim-run || ${1:-} == --key ]]; do
  [[ $# -ge 2 ]] || { echo "fleet-list.sh: $1 needs a value" >&2; exit 2; }
  if [[ $1 == --keysim-run ]]; then keysim_run=$2; else own_keys+=(--key "$2"); fi
  shift 2
done
lockserver=$1 lockctl=$2 services=${3:-16} rounds=${4:-5}
base=$((24800 + $$ % 1000))
work=$(mktemp -d /tmp/fleet-bench.XXXXXX)
pids=()
# The services are told to stop by their configuration file's name, which
# is this run's own: keysim-run holds a signal back until its command ends.
stop_services() {
  pkill -TERM -f -- "--config $work/lockserver.conf" || true
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap stop_services EXIT

# Not the machine's configuration file: an empty one, the built-in defaults.
: >"$work/lockserver.conf"
for ((i = 0; i < services; i++)); do
  if [[ -n $keysim_run ]]; then
    "$keysim_run" "${own_keys[@]}" -- "$lockserver" --config "$work/lockserver.conf" --listen "127.0.0.1:$((base + i))" \
      2>"$work/server$i.log" &
  else
    "$lockserver" --config "$work/lockserver.conf" --listen "127.0.0.1:$((base + i))" 2>"$work/server$i.log" &
  fi
  pids+=($!)
  echo "127.0.0.1:$((base + i))" >>"$work/fleet"
done
for ((i = 0; i < services; i++)); do
  for _ in $(seq 1 400); do grep -q "listening on" "$work/server$i.log" && break; sleep 0.05; done
  grep -q "listening on" "$work/server$i.log" || { echo "service $i did not start:"; cat "$work/server$i.log"; exit 1; }
done

# The wall time of one lockctl list with these arguments, in µs (bash's own
# clock: no process around the one measured).
list_us() {
  local start=${EPOCHREALTIME/./}
  "$lockctl" "$@" list >/dev/null
  echo $((${EPOCHREALTIME/./} - start))
}

median() { sort -n | sed -n "$(((rounds + 1) / 2))p"; }

keys=$("$lockctl" --remote "127.0.0.1:$base" list | wc -l)
for ((r = 0; r < rounds; r++)); do
  for ((i = 0; i < services; i++)); do list_us --remote "127.0.0.1:$((base + i))" >>"$work/single$i"; done
  list_us --remote "@$work/fleet" >>"$work/whole"
done
slowest=0
for ((i = 0; i < services; i++)); do
  t=$(median <"$work/single$i")
  ((t > slowest)) && slowest=$t
done
fleet=$(median <"$work/whole")
rss=$(/usr/bin/time -f %M "$lockctl" --remote "@$work/fleet" list 2>&1 >/dev/null | tail -1)
listed=$("$lockctl" --remote "@$work/fleet" list | wc -l)
echo "services: $services ($([[ -n $keysim_run ]] && echo "each with keys of its own" || echo "sharing this machine's keys")), lines listed by one: $keys, by all: $listed"
echo "slowest single service: $((slowest / 1000)).$(printf %03d $((slowest % 1000))) ms (median of $rounds)"
echo "all $services at once:    $((fleet / 1000)).$(printf %03d $((fleet % 1000))) ms (median of $rounds)"
awk -v f="$fleet" -v s="$slowest" 'BEGIN { printf "ratio: %.2f (goal <= 1.30)\n", (s > 0 ? f / s : 0) }'
echo "peak RSS of the fleet list: ${rss} KiB (goal < 10240)"
