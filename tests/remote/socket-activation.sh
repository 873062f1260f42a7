#!/bin/bash
# lockserver started the way systemd starts it: the listening sockets come
# in as descriptors 3 and 4 with LISTEN_PID/LISTEN_FDS; it serves both, and
# a --listen beside them is ignored with a warning. A fault in its
# configuration file is one line at priority error naming the file and the
# line, and exit status 2 (which the unit does not restart).
#   socket-activation.sh LOCKSERVER LOCKCTL
set -uo pipefail
lockserver=$1 lockctl=$2
command -v systemd-socket-activate >/dev/null || { echo "skipped: systemd-socket-activate is missing"; exit 77; }
port=$((20000 + $$ % 20000))
log=$(mktemp) conf=$(mktemp)
systemd-socket-activate -l "127.0.0.1:$port" -l "[::1]:$port" "$lockserver" --listen 127.0.0.1:1 2>"$log" &
activator=$!
trap 'kill $activator 2>/dev/null; wait $activator 2>/dev/null; rm -f "$log" "$conf"' EXIT
for _ in $(seq 1 100); do
  grep -q "Listening on" "$log" && break
  sleep 0.05
done
# Key 99 is not there: the service's own answer (-53), over each socket.
out=$("$lockctl" --remote "127.0.0.1:$port" --json info 99)
echo "$out"
grep -q '"result":-53' <<<"$out" || { cat "$log"; exit 1; }
out=$("$lockctl" --remote "[::1]:$port" --json info 99)
grep -q '"result":-53' <<<"$out" || { cat "$log"; exit 1; }
for line in "<5>listening on 127.0.0.1 port $port (plain TCP)" "<5>listening on ::1 port $port (plain TCP)" \
  "<4>--listen ignored: systemd gave the sockets"; do
  grep -qF "$line" "$log" || { echo "missing: $line"; cat "$log"; exit 1; }
done

printf 'allow = 10.0.0.0/8\nbogus = 1\n' >"$conf"
"$lockserver" --config "$conf" 2>"$log"
status=$?
expected="<3>$conf:2: unknown option: bogus. Try 'lockserver --help'."
[[ $status -eq 2 && $(cat "$log") == "$expected" ]] || { echo "status $status, log:"; cat "$log"; exit 1; }
