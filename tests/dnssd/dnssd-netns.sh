#!/bin/bash
# DNS-SD across machines, as far as one machine allows: two network
# namespaces joined by a veth pair (10.79.0.1 and 10.79.0.2, fd79::1 and
# fd79::2: private addresses that exist only inside them), each with a D-Bus system bus and an
# Avahi daemon of its own. The announcer (lockserver's) in the one namespace,
# the discovery (lockctl's) in the other. Checks that
#  - started before its Avahi daemon, the announcer says so once and is
#    announced when the daemon comes up; the discovery then finds it with
#    its addresses (IPv4 and IPv6), port and TLS setting;
#  - the daemon restarted, the service is announced again;
#  - a second service on the same host is announced under another name;
#  - lockserver itself, serving the namespace's network, is announced;
#    lockctl discover lists it and lockctl --remote auto asks it;
#  - without D-Bus the announcer gives one notice and the discovery an error;
#    with D-Bus but no Avahi daemon the discovery gives an error.
#
#   dnssd-netns.sh ANNOUNCE_PROBE DISCOVER_PROBE LOCKSERVER LOCKCTL
# Exit 77 (skip) without root, ip, unshare, dbus-daemon or avahi-daemon.
set -euo pipefail
announce=$1 discover=$2 lockserver=$3 lockctl=$4

skip() { echo "skipped: $*"; exit 77; }
[[ $(id -u) -eq 0 ]] || skip "needs root (network and mount namespaces)"
for tool in ip unshare timeout dbus-daemon avahi-daemon; do
  command -v "$tool" >/dev/null || skip "$tool is missing"
done

tag=$$
a=dnssd-a-$tag b=dnssd-b-$tag
work=$(mktemp -d /tmp/dnssd-netns.XXXXXX)
pids=()
clean_up() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do timeout 5 tail --pid="$pid" -f /dev/null 2>/dev/null || kill -9 "$pid" 2>/dev/null || true; done
  ip netns del "$a" 2>/dev/null || true
  ip netns del "$b" 2>/dev/null || true
  rm -rf "$work"
}
trap clean_up EXIT

ip netns add "$a" || skip "can't make network namespaces here"
ip netns add "$b"
ip -n "$a" link set lo up
ip -n "$b" link set lo up
ip link add "dsa$tag" netns "$a" type veth peer name "dsb$tag" netns "$b"
ip -n "$a" addr add 10.79.0.1/24 dev "dsa$tag"
ip -n "$b" addr add 10.79.0.2/24 dev "dsb$tag"
ip -n "$a" addr add fd79::1/64 dev "dsa$tag" nodad
ip -n "$b" addr add fd79::2/64 dev "dsb$tag" nodad
ip -n "$a" link set "dsa$tag" up
ip -n "$b" link set "dsb$tag" up

# A system bus for each namespace, on a socket of its own.
start_bus() {  # name
  local dir=$work/$1
  mkdir -p "$dir"
  cat >"$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$dir/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
  dbus-daemon --config-file="$dir/bus.conf" --fork --print-pid=3 3>"$dir/bus.pid" >/dev/null ||
    skip "dbus-daemon does not start here"
  pids+=("$(cat "$dir/bus.pid")")
}

# The Avahi daemon of a namespace, on its veth only, with its own runtime
# directory (/run/avahi-daemon holds its pid file and socket) in a mount
# namespace of its own.
start_avahi() {  # name namespace interface
  local dir=$work/$1
  cat >"$dir/avahi.conf" <<CONF
[server]
host-name=dnssd-$1
use-ipv4=yes
use-ipv6=yes
allow-interfaces=$3
enable-dbus=yes
[publish]
publish-hinfo=no
publish-workstation=no
CONF
  DBUS_SYSTEM_BUS_ADDRESS=unix:path=$dir/bus ip netns exec "$2" unshare --mount --propagation private \
    sh -c 'mount -t tmpfs tmpfs /run && exec avahi-daemon --no-drop-root --no-chroot --no-rlimits -f "$0"' \
    "$dir/avahi.conf" >"$dir/avahi.log" 2>&1 &
  local avahi_pid=$!
  pids+=("$avahi_pid")
  echo "$avahi_pid" >"$dir/avahi.pid"
  for _ in $(seq 1 100); do
    grep -q "Server startup complete" "$dir/avahi.log" && return 0
    kill -0 "$avahi_pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$dir/avahi.log"
  skip "avahi-daemon does not start here"
}

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

in_a() { DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/a/bus ip netns exec "$a" "$@"; }
in_b() { DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/b/bus ip netns exec "$b" "$@"; }

# Looks from b until the service shows on IPv4 and IPv6, or gives up after a
# few tries. Its IPv6 address may be the link-local one, named with b's
# interface.
find_from_b() {  # what for
  local line="  tls=required  proto=1  lockserver on dnssd-a (dnssd-a.local)"
  local want4="10.79.0.1:4770$line" want6="^\[(fd79::1|fe80::[0-9a-f:]+%dsb$tag)\]:4770\Q$line\E\$"
  for _ in 1 2 3 4 5; do
    found=$(in_b timeout 10 "$discover" 3000 2>&1) || true
    if grep -qxF "$want4" <<<"$found" && grep -qP "$want6" <<<"$found"; then
      echo "ok: found $1:"
      grep -v "^{" <<<"$found"
      return 0
    fi
    sleep 1
  done
  fail "b did not find the service $1; it found:"
  echo "$found"
}

start_bus a
start_bus b

# With a bus but no Avahi daemon.
output=$(in_a timeout 10 "$discover" 2000 2>&1) && status=0 || status=$?
if [[ $status -eq 2 ]] && grep -q "Avahi daemon is not running" <<<"$output"; then
  echo "ok: discovery without the Avahi daemon: $output"
else
  fail "discovery without the Avahi daemon: exit $status: $output"
fi
DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/a/bus ip netns exec "$a" "$announce" 4770 tls \
  >"$work/announce.out" 2>"$work/announce.err" &
announce_pid=$!
pids+=("$announce_pid")
for _ in $(seq 1 100); do
  grep -q "announcing" "$work/announce.out" && break
  sleep 0.1
done
expected=$'DNS-SD: the Avahi daemon is not running; the service is announced when it starts\nannouncing'
[[ $(cat "$work/announce.out") == "$expected" ]] ||
  fail "announcer before the daemon said: $(cat "$work/announce.out")"
[[ ! -s "$work/announce.err" ]] || fail "announcer logged before the daemon came: $(cat "$work/announce.err")"

start_avahi a "$a" "dsa$tag"
start_avahi b "$b" "dsb$tag"
find_from_b "once its daemon started"

# The daemon restarted: announced again.
avahi_a=$(cat "$work/a/avahi.pid")
kill "$avahi_a"
timeout 10 tail --pid="$avahi_a" -f /dev/null
for _ in $(seq 1 100); do
  grep -q "went away" "$work/announce.err" && break
  sleep 0.1
done
grep -q "went away" "$work/announce.err" || fail "the announcer missed the daemon going away"
start_avahi a "$a" "dsa$tag"
find_from_b "after its daemon restarted"
established=$(grep -c "DNS-SD: announced as 'lockserver on dnssd-a' (_keytools-lock._tcp, port 4770)" \
  "$work/announce.err" || true)
[[ $established -eq 2 ]] || { fail "announced $established times, wanted 2:"; cat "$work/announce.err"; }

# A second service on the same host takes another name.
DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/a/bus ip netns exec "$a" "$announce" 4771 none \
  >"$work/second.out" 2>"$work/second.err" &
second_pid=$!
pids+=("$second_pid")
second="10.79.0.1:4771  tls=none  proto=1  lockserver on dnssd-a #2 (dnssd-a.local)"
for _ in 1 2 3 4 5; do
  found=$(in_b timeout 10 "$discover" 3000 2>&1) || true
  grep -qxF "$second" <<<"$found" && break
  sleep 1
done
if grep -qxF "$second" <<<"$found" && grep -q "now 'lockserver on dnssd-a #2'" "$work/second.err"; then
  echo "ok: the second service is 'lockserver on dnssd-a #2'"
else
  fail "the second service: found"
  echo "$found"
  cat "$work/second.err"
fi

# lockserver itself, in place of the probes, found and asked by lockctl.
for pid in "$announce_pid" "$second_pid"; do kill "$pid"; timeout 10 tail --pid="$pid" -f /dev/null; done
: >"$work/empty.conf"
DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/a/bus ip netns exec "$a" "$lockserver" --config "$work/empty.conf" \
  --listen 10.79.0.1:4772 --allow 10.79.0.0/24 --insecure-plain 2>"$work/lockserver.log" &
pids+=("$!")
real="10.79.0.1:4772  tls=none  proto=1  lockserver on dnssd-a (dnssd-a.local)"
for _ in $(seq 1 10); do
  found=$(in_b timeout 10 "$lockctl" discover 2>&1) || true
  grep -qxF "$real" <<<"$found" && ! grep -q ":477[01] " <<<"$found" && break
  sleep 1
done
grep -qxF "$real" <<<"$found" && ! grep -q ":477[01] " <<<"$found" ||
  { fail "lockctl discover: found"; echo "$found"; cat "$work/lockserver.log"; }
listed=$(in_b timeout 20 "$lockctl" --remote auto --json list 2>&1) && status=0 || status=$?
if [[ $status -eq 0 && $listed == *'"server":"10.79.0.1:4772"'* && $listed == *'"state":"ok"'* ]]; then
  echo "ok: lockctl --remote auto asked lockserver: $listed"
else
  fail "lockctl --remote auto list: exit $status: $listed"
fi

# No D-Bus at all.
none=unix:path=$work/no-bus
output=$(DBUS_SYSTEM_BUS_ADDRESS=$none timeout 10 "$announce" 4770 none 2>&1) && status=0 || status=$?
[[ $status -eq 0 && $output == $'DNS-SD: not announced: no D-Bus system bus\nnot announcing' ]] ||
  fail "announcer without D-Bus: exit $status: $output"
output=$(DBUS_SYSTEM_BUS_ADDRESS=$none timeout 10 "$discover" 2000 2>&1) && status=0 || status=$?
[[ $status -eq 2 && $output == *"Avahi daemon is not running"* ]] ||
  fail "discovery without D-Bus: exit $status: $output"

if [[ $failures -ne 0 ]]; then
  for f in "$work"/a/avahi.log "$work"/b/avahi.log "$work"/announce.err; do echo "--- $f"; cat "$f"; done
  exit 1
fi
echo "all DNS-SD checks passed"
