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
# shellcheck source=testsupport/user-copy.sh
. "$here/../../testsupport/user-copy.sh"
[[ -x $udevd ]] || { echo "skipped watch check: systemd-udevd is not installed (Debian package udev)"; exit 0; }
[[ -x $lockctl ]] || { echo "skipped watch check: $lockctl is not built"; exit 0; }

now_ms() { date +%s%3N; }
# The ms since the epoch of a line's time (JSON "time", or a text line's first word).
line_ms() {
  local time
  time=$(sed -n 's/.*"time":"\([^"]*\)".*/\1/p' <<<"$1")
  date -d "${time:-${1%% *}}" +%s%3N
}

# The first line of FILE that holds every PATTERN (fixed strings).
find_line() {
  local file=$1
  shift
  awk 'BEGIN { for (i = 1; i < ARGC; i++) want[i] = ARGV[i]; n = ARGC - 1; ARGC = 1 }
       { for (i = 1; i <= n; i++) if (!index($0, want[i])) next; print; exit }' "$@" <"$file"
}

# Waits for such a line and prints its delay after SINCE (ms since the epoch).
await_line() {
  local file=$1 since=$2 what=$3 line end=$((SECONDS + 60))
  shift 3
  while ((SECONDS < end)); do
    line=$(find_line "$file" "$@")
    if [[ -n $line ]]; then
      echo "$what: $(($(line_ms "$line") - since)) ms"
      return 0
    fi
    sleep 0.1
  done
  echo "FAIL: no line in 60 s for $what ($*)"
  cat "$file"
  [[ ! -s $file.err ]] || { echo "its standard error:"; cat "$file.err"; }
  return 1
}

refuse_line() {
  local file=$1 what=$2 line
  shift 2
  line=$(find_line "$file" "$@")
  [[ -z $line ]] || { echo "FAIL: $what: $line"; return 1; }
}

watch_pid=
start_watch() {  # OUT LOCKCTL [setpriv prefix...]
  local out=$1 program=$2
  shift 2
  "$@" "$program" watch --json >"$out" 2>"$out.err" &
  watch_pid=$!
}

stop_watch() {
  local status=0
  kill -TERM "$watch_pid"
  wait "$watch_pid" || status=$?
  [[ $status == 0 ]] || { echo "FAIL: watch ended with status $status"; cat "$1.err"; return 1; }
}

getent group keytools >/dev/null || groupadd --system keytools
rm -f /etc/udev/rules.d/70-keytools.rules  # an earlier check's copy: the user's node must start root's
"$udevd" --daemon
trap 'udevadm control --exit' EXIT

echo "--- as uid $user of group keytools: a HID key readable only once udev's rule applies ---"
out=/run/watch-user.json
# The user's copy of lockctl, with the library it loads from the build tree.
user_bin=$(user_copy "$lockctl" $(build_libraries "$lockctl"))
start_watch "$out" "$user_bin/lockctl" setpriv --reuid="$user" --regid="$user" --groups="$(getent group keytools | cut -d: -f3)" \
  --inh-caps=-all --bounding-set=-all --no-new-privs env HOME=/tmp LD_LIBRARY_PATH="$user_bin"
sleep 1
plugged=$(now_ms)
start_keys "hid:hidraw0 id=CAFE0021 version=19"
await_line "$out" "$plugged" "plugged, node root's: result -51" '"event":"plugged"' '"route":"hid"' '"result":-51'
failed=$(line_ms "$(find_line "$out" '"result":-51')")
mkdir -p /etc/udev/rules.d
cp "$rules" /etc/udev/rules.d/
udevadm control --reload
# Between the back-off's reads 15 s and 31 s after the failure: a read
# within 14 s is the one udev's change event asked for.
sleep "$(((failed + 17000 - $(now_ms)) / 1000))" 2>/dev/null || true
opened=$(now_ms)
udevadm trigger --action=change --subsystem-match=hidraw
await_line "$out" "$opened" "read with its ID after udev's change event" '"event":"read"' '"id":"CAFE0021"' '"result":0'
read=$(line_ms "$(find_line "$out" '"event":"read"')")
((read < failed + 31000)) || { echo "FAIL: read only by the back-off, not on udev's change event"; exit 1; }
stop_watch "$out"
stop_keys
cat "$out"
echo "(${SECONDS} s)"

echo "--- as root: two drive-letter keys beside a HID key that never answers ---"
out=/run/watch-root.json
start_watch "$out" "$lockctl"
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
# Unplugged: the key on the first disk, so that the other one's letter shifts.
first=0 other=1
disk0=$(awk '$1 == "key" && $2 == 0 { print $4 }' "$run/out")
disk1=$(awk '$1 == "key" && $2 == 1 { print $4 }' "$run/out")
if [[ ${#disk1} -lt ${#disk0} || (${#disk1} == "${#disk0}" && $disk1 < $disk0) ]]; then
  first=1 other=0
fi
ids=(CAFE0011 CAFE0012)
unplugged=$(now_ms)
echo "unplug $first" >"$run/control"
await_line "$out" "$unplugged" "key $first removed, the silent read still running" '"event":"removed"' "\"id\":\"${ids[first]}\""
await_line "$out" "$unplugged" "key $other's drive letter shifted: moved" '"event":"moved"' "\"id\":\"${ids[other]}\"" '"old_path"'
refuse_line "$out" "key $other taken for removed" '"event":"removed"' "\"id\":\"${ids[other]}\""
# usbhid's time-outs turn into stalls (-50 sooner) when the machine is slow:
# the removal is only shown to wait for nothing when the read was still on.
silent_read=$(find_line "$out" '"event":"read"' '"route":"hid"')
if [[ -z $silent_read ]]; then
  echo "(the silent key's read was still running)"
elif (($(line_ms "$silent_read") < unplugged)); then
  echo "(not shown: the silent key's read had ended before the unplug, $(($(line_ms "$silent_read") - plugged)) ms after plugging)"
else
  removed=$(find_line "$out" '"event":"removed"' "\"id\":\"${ids[first]}\"")
  (($(line_ms "$removed") <= $(line_ms "$silent_read"))) || { echo "FAIL: the removal waited for the silent key's read"; exit 1; }
fi
await_line "$text" "$plugged" "the text form" '  drive  ' 'ID CAFE0011  version 19'
refuse_line "$out" "the silent key answered" '"id":"CAFE0013"'
unplugged=$(now_ms)
echo "unplug 2" >"$run/control"
await_line "$out" "$unplugged" "silent key removed" '"event":"removed"' '"route":"hid"'
stop_watch "$out"
kill -TERM "$text_pid"
wait "$text_pid"
stop_keys
cat "$out"
cat "$text"
echo "(${SECONDS} s)"
