#!/bin/bash
# In-guest: lockctl watch on the real systemd-udevd's events, for keys that
# keysim-usb plugs in and unplugs through the kernel's own drivers:
# - as a user of group keytools: a HID key whose node is root's when it is
#   plugged in (-51), read with its ID once udev's rule opens it to the group;
# - as root: two drive-letter keys beside a HID key that never answers: the
#   good keys are read at once and the silent one is plugged with its result
#   pending; an unplugged key is removed at once and the other one's letter
#   shift is a move, not a removal.
# Prints each line's delay after the step that caused it (the functional
# bounds are generous: 60 s).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$KEYTOOLS_BUILD
lockctl=$build/lockctl/lockctl
rules=$KEYTOOLS_SOURCE/data/udev/70-keytools.rules
udevd=/lib/systemd/systemd-udevd
user=65534
run=/run/keysim
# shellcheck source=tests/guest/keysim-usb.sh
. "$here/keysim-usb.sh"
[[ -x $udevd ]] || { echo "skipped watch check: systemd-udevd is not installed (Debian package udev)"; exit 0; }
[[ -x $lockctl ]] || { echo "$lockctl is not built"; exit 1; }

now_ms() { date +%s%3N; }
line_ms() { date -d "$(sed -n 's/.*"time":"\([^"]*\)".*/\1/p' <<<"$1")" +%s%3N; }

# The first line of FILE that holds every PATTERN (fixed strings).
find_line() {
  local lines
  lines=$(cat "$1")
  shift
  local pattern
  for pattern; do lines=$(grep -F -- "$pattern" <<<"$lines" || true); done
  head -n 1 <<<"$lines"
}

# Waits for such a line and prints its delay after SINCE (ms since the epoch).
await_line() {
  local file=$1 since=$2 what=$3 line i
  shift 3
  for ((i = 0; i < 600; i++)); do
    line=$(find_line "$file" "$@")
    if [[ -n $line ]]; then
      echo "$what: $(($(line_ms "$line") - since)) ms"
      return 0
    fi
    sleep 0.1
  done
  echo "FAIL: no line in 60 s for $what ($*)"
  cat "$file"
  return 1
}

refuse_line() {
  local file=$1 what=$2 line
  shift 2
  line=$(find_line "$file" "$@")
  [[ -z $line ]] || { echo "FAIL: $what: $line"; return 1; }
}

watch_pid=
start_watch() {  # OUT [setpriv prefix...]
  local out=$1
  shift
  "$@" "$lockctl" watch --json >"$out" 2>"$out.err" &
  watch_pid=$!
}

stop_watch() {
  local status=0
  kill -TERM "$watch_pid"
  wait "$watch_pid" || status=$?
  [[ $status == 0 ]] || { echo "FAIL: watch ended with status $status"; cat "$1.err"; return 1; }
}

getent group keytools >/dev/null || groupadd --system keytools
"$udevd" --daemon
trap 'udevadm control --exit' EXIT

echo "--- as uid $user of group keytools: a HID key readable only once udev's rule applies ---"
out=/run/watch-user.json
start_watch "$out" setpriv --reuid="$user" --regid="$user" --groups="$(getent group keytools | cut -d: -f3)" \
  --inh-caps=-all --bounding-set=-all --no-new-privs env HOME=/tmp
sleep 1
plugged=$(now_ms)
start_keys "hid:hidraw0 id=CAFE0021 version=19"
await_line "$out" "$plugged" "plugged, node root's: result -51" '"event":"plugged"' '"route":"hid"' '"result":-51'
sleep 2
mkdir -p /etc/udev/rules.d
cp "$rules" /etc/udev/rules.d/
udevadm control --reload
opened=$(now_ms)
udevadm trigger --action=change --subsystem-match=hidraw
await_line "$out" "$opened" "read with its ID after udev's change event" '"event":"read"' '"id":"CAFE0021"' '"result":0'
stop_watch "$out"
stop_keys
cat "$out"

echo "--- as root: two drive-letter keys beside a HID key that never answers ---"
out=/run/watch-root.json
start_watch "$out"
text=/run/watch-root.txt
"$lockctl" watch >"$text" 2>&1 &
text_pid=$!
sleep 1
plugged=$(now_ms)
start_keys "storage id=CAFE0011 version=19" "storage id=CAFE0012 version=21" \
  "hid:hidraw0 id=CAFE0013 version=17 silent"
echo "(keys ready after $(($(now_ms) - plugged)) ms)"
await_line "$out" "$plugged" "good key 0 with its ID" '"id":"CAFE0011"' '"result":0'
await_line "$out" "$plugged" "good key 1 with its ID" '"id":"CAFE0012"' '"result":0'
await_line "$out" "$plugged" "silent key plugged, pending" '"event":"plugged"' '"route":"hid"' '"result":"pending"'
await_line "$text" 0 "the text form" '  plugged  ' '  drive  ' 'ID CAFE0011  version 19' >/dev/null
disk0=$(awk '$1 == "key" && $2 == 0 { print $4 }' "$run/out")
disk1=$(awk '$1 == "key" && $2 == 1 { print $4 }' "$run/out")
unplugged=$(now_ms)
echo "unplug 0" >"$run/control"
await_line "$out" "$unplugged" "key 0 removed, the silent read still running" '"event":"removed"' '"id":"CAFE0011"'
if [[ ${#disk0} == "${#disk1}" && $disk0 < $disk1 ]]; then
  await_line "$out" "$unplugged" "key 1's drive letter shifted: moved" '"event":"moved"' '"id":"CAFE0012"' '"old_path"'
fi
refuse_line "$out" "key 1 taken for removed" '"event":"removed"' '"id":"CAFE0012"'
refuse_line "$out" "the silent key answered" '"id":"CAFE0013"'
unplugged=$(now_ms)
echo "unplug 2" >"$run/control"
await_line "$out" "$unplugged" "silent key removed" '"event":"removed"' '"route":"hid"'
stop_watch "$out"
kill -TERM "$text_pid"
wait "$text_pid"
stop_keys
cat "$out"
