#!/bin/bash
# End to end across machines, as far as one machine allows: lockserver in one
# network namespace serving an emulated key (keysim), clients in two others,
# each joined to the server's namespace by a veth pair. Private 10.77/10.78
# addresses exist only inside those namespaces. Checks that an allowed client
# with a good certificate reads the key over TLS 1.3, and that a client with a
# certificate from another CA, a client without TLS, and a client from a
# network not on the allow-list are all turned away. Then, against a second
# lockserver on IPv6: a TLS handshake dripped byte by byte ends at its
# deadline, and an allowed host holding as many connections as it can from
# many addresses of its /64 (CONNECTION_HOG) starves no other host. The
# client is lockctl; one command of it also lists several services at once.
#
#   netns-e2e.sh LOCKSERVER LOCKCTL KEYSIM_RUN [CONNECTION_HOG]
# Exit 77 (skip) without root, ip, openssl, systemd-socket-activate or /dev/fuse.
set -euo pipefail
lockserver=$1 lockctl=$2 keysim_run=$3 hog=${4:-}

skip() { echo "skipped: $*"; exit 77; }
[[ $(id -u) -eq 0 ]] || skip "needs root (network namespaces, FUSE)"
command -v ip >/dev/null || skip "ip (iproute2) is missing"
command -v openssl >/dev/null || skip "openssl is missing"
command -v systemd-socket-activate >/dev/null || skip "systemd-socket-activate is missing"
[[ -c /dev/fuse ]] || skip "/dev/fuse is missing"

tag=$$
srv=ks-srv-$tag cli=ks-cli-$tag out=ks-out-$tag
work=$(mktemp -d /tmp/lockserver-e2e.XXXXXX)
server_pid= server6_pid= more_pids=()
clean_up() {
  for pid in "${more_pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  [[ -n "$server_pid" ]] && kill "$(cat "$work/pid" 2>/dev/null)" 2>/dev/null || true
  [[ -n "$server_pid" ]] && wait "$server_pid" 2>/dev/null || true
  [[ -n "$server6_pid" ]] && kill "$server6_pid" 2>/dev/null && wait "$server6_pid" 2>/dev/null || true
  for ns in "$srv" "$cli" "$out"; do ip netns del "$ns" 2>/dev/null || true; done
  rm -rf "$work"
}
trap clean_up EXIT

ip netns add "$srv" || skip "can't make network namespaces here"
ip netns add "$cli"
ip netns add "$out"
for ns in "$srv" "$cli" "$out"; do ip -n "$ns" link set lo up; done
ip link add "ksa$tag" netns "$srv" type veth peer name "ksb$tag" netns "$cli"
ip link add "ksc$tag" netns "$srv" type veth peer name "ksd$tag" netns "$out"
ip -n "$srv" addr add 10.77.0.1/24 dev "ksa$tag"
ip -n "$cli" addr add 10.77.0.2/24 dev "ksb$tag"
ip -n "$srv" addr add 10.78.0.1/24 dev "ksc$tag"
ip -n "$out" addr add 10.78.0.2/24 dev "ksd$tag"
# IPv6: the client host has a /64 and many addresses in it.
ip -n "$srv" addr add fd77::1/64 dev "ksa$tag" nodad
ip -n "$cli" addr add fd77::2/64 dev "ksb$tag" nodad
for i in $(seq 256 271); do ip -n "$cli" addr add "fd77::$(printf '%x' "$i")/64" dev "ksb$tag" nodad; done
ip -n "$srv" addr add fd78::1/64 dev "ksc$tag" nodad
ip -n "$out" addr add fd78::2/64 dev "ksd$tag" nodad
ip -n "$srv" link set "ksa$tag" up
ip -n "$cli" link set "ksb$tag" up
ip -n "$srv" link set "ksc$tag" up
ip -n "$out" link set "ksd$tag" up

# Certificates made for this run only: a CA, the server (by its addresses), a
# client, and a client whose certificate comes from a CA the server doesn't know.
"$(dirname "$0")/test-certs.sh" "$work" "subjectAltName=IP:10.77.0.1,IP:10.78.0.1,IP:fd77::1,IP:fd78::1"
cd "$work"

# The key's service as an administrator sets it up for a network: its
# configuration file, and the socket systemd would pass it (ListenStream= in
# the socket's drop-in; systemd-socket-activate here, which starts it on the
# first connection).
cat >"$work/lockserver.conf" <<CONF
allow = 10.77.0.0/24
tls-cert = $work/server.pem
tls-key = $work/server.key
tls-client-ca = $work/ca.pem
CONF
ip netns exec "$srv" "$keysim_run" --key "driver:0 id=CAFE0001 version=19 longid=seq runtime=5,1000" \
  -- sh -c 'echo $$ >"$0/pid"; echo "$KEYSIM_MOUNT" >"$0/mount"; exec "$@"' "$work" \
  systemd-socket-activate -l 0.0.0.0:4770 "$lockserver" --config "$work/lockserver.conf" \
  2>"$work/server.log" &
server_pid=$!
for _ in $(seq 1 200); do
  grep -q "Listening on" "$work/server.log" 2>/dev/null && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.log"; echo "FAIL: lockserver did not start"; exit 1; }
  sleep 0.05
done

failures=0
query() {  # namespace, expected exit status, pattern, lockctl arguments...
  local ns=$1 want=$2 pattern=$3
  shift 3
  local got=0 output
  output=$(cd "$work" && ip netns exec "$ns" "$lockctl" --remote "${HOST:-10.77.0.1}" \
    --log "$work/ServerLog.txt" "$@" 2>&1) || got=$?
  if [[ $got -ne $want ]] || ! grep -q -- "$pattern" <<<"$output"; then
    echo "FAIL: $ns $* -> exit $got, wanted $want and /$pattern/:"
    echo "$output"
    failures=$((failures + 1))
  else
    echo "ok: $ns $* -> $(head -1 <<<"$output")"
  fi
}
good=(--tls-cert client.pem --tls-key client.key --tls-ca ca.pem)
query "$cli" 0 "^ID: CAFE0001" "${good[@]}" info 0
query "$cli" 0 "(periods 5, countdown 1000)" "${good[@]}" info 0
query "$cli" 0 "^server: 10.77.0.1:4770" "${good[@]}" info --id cafe0001
# The service keeps the key's device open between reads: a key pulled out is
# missed at once, and plugged in again it is read through a fresh open.
key_control() {
  # --root: the service's own root, should this run in a chroot
  nsenter --target "$(cat "$work/pid")" --mount --root sh -c "echo '$1' >'$(cat "$work/mount")/control'"
}
key_control "unplug MyTokvar0"
query "$cli" 4 "result -51" "${good[@]}" info --path '\\.\MyTokvar0'
key_control "plug MyTokvar0"
query "$cli" 0 "^ID: CAFE0001" "${good[@]}" info --path '\\.\MyTokvar0'
query "$cli" 1 "no such key is attached (result -53)" "${good[@]}" info 1
query "$cli" 5 "(-10[89][89])" --tls-cert rogue.pem --tls-key rogue.key --tls-ca ca.pem list
query "$cli" 5 "(-10[89][89])" list
HOST=10.78.0.1 query "$out" 5 "(-10[89][89])" "${good[@]}" list

# Three services in one command: the key's, a second TLS service without
# keys, and a plain one; then with one that is not there, the others' keys
# are listed (status 7).
ip netns exec "$srv" "$lockserver" --listen 10.77.0.1:4773 --allow 10.77.0.0/24 \
  --tls-cert server.pem --tls-key server.key --tls-client-ca ca.pem 2>"$work/server3.log" &
more_pids+=($!)
ip netns exec "$srv" "$lockserver" --listen 10.77.0.1:4774 --allow 10.77.0.0/24 --insecure-plain \
  2>"$work/server4.log" &
more_pids+=($!)
for log in server3 server4; do
  for _ in $(seq 1 200); do grep -q "listening on" "$work/$log.log" 2>/dev/null && break; sleep 0.05; done
done
query "$cli" 0 '{"server":"10.77.0.1:4773","state":"ok","result":0},{"server":"10.77.0.1:4774","state":"ok"' \
  "${good[@]}" --remote 10.77.0.1:4773 --remote plain://10.77.0.1:4774 --json list
query "$cli" 7 '^10.77.0.1:4770  0  driver  \\\\.\\MyTokvar0  ID CAFE0001  version 19$' "${good[@]}" \
  --remote 10.77.0.1:4773 --remote 10.77.0.1:4779 list
printf '10.77.0.1\n# spare\n10.77.0.1:4773\n' >"$work/fleet"
query "$cli" 0 '"servers":\[{"server":"10.77.0.1:4770","state":"ok","result":0},{"server":"10.77.0.1:4773","state":"ok"' \
  "${good[@]}" --remote "@$work/fleet" --json list

grep -q "TLS handshake failed" "$work/server.log" || { echo "FAIL: no log line for the bad certificate"; failures=$((failures + 1)); }
grep -q "10.78.0.2: connection refused: not in the allowed networks" "$work/server.log" ||
  { echo "FAIL: no log line for the client outside the allow-list"; failures=$((failures + 1)); }
grep -q "Common_recv\|connect" "$work/ServerLog.txt" ||
  { echo "FAIL: the refused clients wrote no ServerLog.txt record"; failures=$((failures + 1)); }
if [[ -n "$hog" ]]; then
  # A second service, on IPv6, for both IPv6 client networks, with small
  # limits: one host may hold 8 of its 32 connections.
  ip netns exec "$srv" "$lockserver" --listen "[::]:4771" --allow fd77::/64 --allow fd78::/64 \
    --tls-cert server.pem --tls-key server.key --tls-client-ca ca.pem --request-timeout 1000 \
    --max-connections 32 --max-per-client 8 --idle-timeout 60000 2>"$work/server6.log" &
  server6_pid=$!
  for _ in $(seq 1 200); do
    grep -q "listening on" "$work/server6.log" 2>/dev/null && break
    sleep 0.05
  done
  # A TLS record header announcing 16 KiB, then a byte every 100 ms for 3 s:
  # only a deadline for the whole handshake ends it before the drip does.
  ip netns exec "$cli" bash -c 'trap "" PIPE
    exec 3<>/dev/tcp/fd77::1/4771 || exit 0
    printf "\x16\x03\x01\x40\x00" >&3
    for _ in $(seq 1 30); do printf A >&3 2>/dev/null || break; sleep 0.1; done' || true
  grep -q "TLS handshake timed out" "$work/server6.log" ||
    { echo "FAIL: a dripped TLS handshake outlived its deadline"; failures=$((failures + 1)); }

  # 16 addresses of fd77::/64, up to 100 connections with a good certificate.
  ip netns exec "$cli" "$hog" fd77::1 4771 fd77::100 16 100 25 client.pem client.key ca.pem \
    >"$work/hog.out" &
  hog_pid=$!
  for _ in $(seq 1 100); do
    grep -q "to make room\|connection refused" "$work/server6.log" && break
    sleep 0.1
  done
  output=$(for _ in $(seq 1 20); do
    ip netns exec "$out" "$lockctl" --remote "[fd78::1]:4771" "${good[@]}" --json info 1 2>/dev/null
  done) || true
  kill "$hog_pid" 2>/dev/null || true
  wait "$hog_pid" 2>/dev/null || true
  served=$(grep -c '"result":-53' <<<"$output" || true)
  if [[ $served -ne 20 ]]; then
    echo "FAIL: the other host got $served of 20 answers while fd77::/64 held its connections:"
    echo "$output" | sort | uniq -c
    failures=$((failures + 1))
  else
    echo "ok: out: 20 of 20 answers while fd77::/64 held its connections"
  fi
  grep -q "(fd77::/64): connection closed to make room" "$work/server6.log" ||
    { echo "FAIL: the /64 was not counted as one client"; failures=$((failures + 1)); }
fi

if [[ $failures -ne 0 ]]; then
  echo "--- server log"; cat "$work/server.log"
  [[ -f "$work/server6.log" ]] && { echo "--- IPv6 server log"; cat "$work/server6.log"; }
  exit 1
fi
echo "all netns checks passed"
