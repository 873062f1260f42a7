#!/bin/bash
# In-guest: the library, lockinfo and the udev rules against keys that
# keysim-usb emulates at the USB level, through the guest kernel's own drivers;
# as root, and as a user who may read and write only the keys' sgN and hidrawN.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$KEYTOOLS_BUILD
user=65534
run=/run/keysim
export KEYTOOLS_GUEST_WIRE=$run/wire.log
# shellcheck source=tests/guest/keysim-usb.sh
. "$here/keysim-usb.sh"
# shellcheck source=testsupport/user-copy.sh
. "$here/../../testsupport/user-copy.sh"

as_user() {
  setpriv --reuid="$user" --regid="$user" --clear-groups --inh-caps=-all --bounding-set=-all \
    --no-new-privs env HOME=/tmp XDG_RUNTIME_DIR= "$@"
}

grant_user_access() {
  local node
  for node in $(key_nodes); do
    chown "$user" "/dev/$node"
    chmod 0600 "/dev/$node"
  done
  chmod 0755 "$run"
  chmod 0644 "$run/wire.log"
}

key_tests=$build/tests/guest/guest_key_tests
lockinfo_tests=$build/tests/guest/guest_lockinfo_tests
[[ -x $lockinfo_tests ]] || lockinfo_tests=
user_bin=$(user_copy "$key_tests" $lockinfo_tests)

echo "--- keys with their values ---"
start_keys "storage rev=2.00 id=CAFE0002 version=18" \
  "storage id=CAFE0001 version=19 longid=seq runtime=5,1000" \
  "hid:hidraw0 id=CAFE0003 version=21"
filter='--gtest_filter=-*TimedOut*:*Unplugged*'
"$key_tests" --gtest_brief=1 "$filter"
grant_user_access
echo "--- as uid $user with read-write access to $(key_nodes | tr '\n' ' ')only, no capabilities ---"
as_user "$user_bin/guest_key_tests" --gtest_brief=1 "$filter"
"$here/udev-rules.sh" "$(key_nodes)"
stop_keys
echo "(${SECONDS} s)"

echo "--- one key for lockinfo; a HID key that times out once per command; a key unplugged mid-run ---"
longid=$(printf 'AB%.0s' {1..256})
start_keys "storage id=00AB12CD version=17 runtime=0,56250000 longid=$longid" \
  "hid:hidraw0 id=CAFE0003 version=21 timeouts=1"
if [[ -n $lockinfo_tests ]]; then
  "$lockinfo_tests" --gtest_brief=1
  grant_user_access
  as_user "$user_bin/guest_lockinfo_tests" --gtest_brief=1
fi
KEYTOOLS_GUEST_CONTROL=$run/control "$key_tests" --gtest_brief=1 --gtest_filter='*TimedOut*:*Unplugged*'
stop_keys
echo "(${SECONDS} s)"
