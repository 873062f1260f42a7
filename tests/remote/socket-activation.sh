#!/bin/bash
# lockserver started the way systemd starts it: the listening socket comes
# in as descriptor 3 with LISTEN_PID/LISTEN_FDS, --listen is not needed.
#   socket-activation.sh LOCKSERVER LOCKQUERY
set -uo pipefail
lockserver=$1 lockquery=$2
command -v systemd-socket-activate >/dev/null || { echo "skipped: systemd-socket-activate is missing"; exit 77; }
port=$((20000 + $$ % 20000))
log=$(mktemp)
systemd-socket-activate -l "127.0.0.1:$port" "$lockserver" 2>"$log" &
activator=$!
trap 'kill $activator 2>/dev/null; wait $activator 2>/dev/null; rm -f "$log"' EXIT
for _ in $(seq 1 100); do
  grep -q "Listening on" "$log" && break
  sleep 0.05
done
out=$(cd /tmp && "$lockquery" --port "$port" locate 99)
echo "$out"
grep -q "^locate -53" <<<"$out" || { cat "$log"; exit 1; }
grep -q "listening on 127.0.0.1 port $port (plain TCP)" "$log" || { cat "$log"; exit 1; }
