#!/bin/bash
# End to end across machines, as far as one machine allows: lockserver in one
# network namespace serving an emulated key (keysim), clients in two others,
# each joined to the server's namespace by a veth pair. Private 10.77/10.78
# addresses exist only inside those namespaces. Checks that an allowed client
# with a good certificate reads the key over TLS 1.3, and that a client with a
# certificate from another CA, a client without TLS, and a client from a
# network not on the allow-list are all turned away.
#
#   netns-e2e.sh LOCKSERVER LOCKQUERY KEYSIM_RUN
# Exit 77 (skip) without root, ip, openssl or /dev/fuse.
set -euo pipefail
lockserver=$1 lockquery=$2 keysim_run=$3

skip() { echo "skipped: $*"; exit 77; }
[[ $(id -u) -eq 0 ]] || skip "needs root (network namespaces, FUSE)"
command -v ip >/dev/null || skip "ip (iproute2) is missing"
command -v openssl >/dev/null || skip "openssl is missing"
[[ -c /dev/fuse ]] || skip "/dev/fuse is missing"

tag=$$
srv=ks-srv-$tag cli=ks-cli-$tag out=ks-out-$tag
work=$(mktemp -d /tmp/lockserver-e2e.XXXXXX)
server_pid=
clean_up() {
  [[ -n "$server_pid" ]] && kill "$(cat "$work/pid" 2>/dev/null)" 2>/dev/null || true
  [[ -n "$server_pid" ]] && wait "$server_pid" 2>/dev/null || true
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
ip -n "$srv" link set "ksa$tag" up
ip -n "$cli" link set "ksb$tag" up
ip -n "$srv" link set "ksc$tag" up
ip -n "$out" link set "ksd$tag" up

# Certificates made for this run only: a CA, the server (by its addresses), a
# client, and a client whose certificate comes from a CA the server doesn't know.
"$(dirname "$0")/test-certs.sh" "$work" "subjectAltName=IP:10.77.0.1,IP:10.78.0.1"
cd "$work"

ip netns exec "$srv" "$keysim_run" --key "driver:0 id=CAFE0001 version=19 longid=seq runtime=5,1000" \
  -- sh -c 'echo $$ >"$0/pid"; exec "$@"' "$work" "$lockserver" --listen 0.0.0.0:4770 \
  --allow 10.77.0.0/24 --tls-cert server.pem --tls-key server.key --tls-client-ca ca.pem \
  2>"$work/server.log" &
server_pid=$!
for _ in $(seq 1 200); do
  grep -q "listening on" "$work/server.log" 2>/dev/null && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.log"; echo "FAIL: lockserver did not start"; exit 1; }
  sleep 0.05
done

failures=0
query() {  # namespace, expected exit (0 or 1), pattern, arguments...
  local ns=$1 want=$2 pattern=$3
  shift 3
  local got=0 output
  output=$(cd "$work" && ip netns exec "$ns" "$lockquery" --host "${HOST:-10.77.0.1}" "$@" 2>&1) || got=$?
  if [[ $got -ne $want ]] || ! grep -q -- "$pattern" <<<"$output"; then
    echo "FAIL: $ns $* -> exit $got, wanted $want and /$pattern/:"
    echo "$output"
    failures=$((failures + 1))
  else
    echo "ok: $ns $* -> $(head -1 <<<"$output")"
  fi
}
good=(--tls-cert client.pem --tls-key client.key --tls-ca ca.pem)
query "$cli" 0 "id 0 CAFE0001 19" "${good[@]}" read 0
query "$cli" 0 "runtime 0 5 1000" "${good[@]}" read 0
query "$cli" 1 "locate -53" "${good[@]}" locate 1
query "$cli" 1 "locate -10[89][89]" --tls-cert rogue.pem --tls-key rogue.key --tls-ca ca.pem locate 0
query "$cli" 1 "locate -10[89][89]" locate 0
HOST=10.78.0.1 query "$out" 1 "locate -10[89][89]" "${good[@]}" locate 0

grep -q "TLS handshake failed" "$work/server.log" || { echo "FAIL: no log line for the bad certificate"; failures=$((failures + 1)); }
grep -q "10.78.0.2: connection refused: not in the allowed networks" "$work/server.log" ||
  { echo "FAIL: no log line for the client outside the allow-list"; failures=$((failures + 1)); }
grep -q "Common_recv\|connect" "$work/ServerLog.txt" ||
  { echo "FAIL: the refused clients wrote no ServerLog.txt record"; failures=$((failures + 1)); }
if [[ $failures -ne 0 ]]; then
  echo "--- server log"; cat "$work/server.log"
  exit 1
fi
echo "all netns checks passed"
