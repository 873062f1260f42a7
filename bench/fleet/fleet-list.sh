#!/bin/bash
# lockctl list across SERVICES key services on loopback at once, against the
# slowest of them asked alone; and lockctl's peak memory for the fleet.
# Each service is a lockserver over the same emulated keys, so every one has
# the same work; run inside scripts/keysim-run (see README.md).
#
#   fleet-list.sh LOCKSERVER LOCKCTL [SERVICES [ROUNDS]]
set -euo pipefail
lockserver=$1 lockctl=$2 services=${3:-16} rounds=${4:-5}
# Outside scripts/keysim-run the services have no key: one search each.
base=$((24800 + $$ % 1000))
work=$(mktemp -d /tmp/fleet-bench.XXXXXX)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done; rm -rf "$work"' EXIT

for ((i = 0; i < services; i++)); do
  "$lockserver" --listen "127.0.0.1:$((base + i))" 2>"$work/server$i.log" &
  pids+=($!)
  echo "127.0.0.1:$((base + i))" >>"$work/fleet"
done
for ((i = 0; i < services; i++)); do
  for _ in $(seq 1 200); do grep -q "listening on" "$work/server$i.log" && break; sleep 0.05; done
done

# The median wall time of ROUNDS runs of lockctl list with these arguments, in
# ms (bash's own clock: no process around the one measured).
median_ms() {
  local times=()
  for ((r = 0; r < rounds; r++)); do
    local start=${EPOCHREALTIME/./}
    "$lockctl" "$@" list >/dev/null
    times+=($(((${EPOCHREALTIME/./} - start) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((rounds + 1) / 2))p"
}

keys=$("$lockctl" --remote "127.0.0.1:$base" list | wc -l)
slowest=0
for ((i = 0; i < services; i++)); do
  t=$(median_ms --remote "127.0.0.1:$((base + i))")
  ((t > slowest)) && slowest=$t
done
fleet=$(median_ms --remote "@$work/fleet")
rss=$(/usr/bin/time -f %M "$lockctl" --remote "@$work/fleet" list 2>&1 >/dev/null | tail -1)
listed=$("$lockctl" --remote "@$work/fleet" list | wc -l)
echo "services: $services, keys each: $keys, lines listed: $listed"
echo "slowest single service: ${slowest} ms (median of $rounds)"
echo "all $services at once:    ${fleet} ms (median of $rounds)"
awk -v f="$fleet" -v s="$slowest" 'BEGIN { printf "ratio: %.2f (goal <= 1.30)\n", (s > 0 ? f / s : 0) }'
echo "peak RSS of the fleet list: ${rss} KiB (goal < 10240)"
