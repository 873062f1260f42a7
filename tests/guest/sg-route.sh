#!/bin/bash
# In-guest: the Linux backend's SCSI route over the real drivers, as root and
# as a user who may read and write only the disk's SCSI generic node.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/guest/storage-gadget.sh
. "$here/storage-gadget.sh"
# shellcheck source=testsupport/user-copy.sh
. "$here/../../testsupport/user-copy.sh"
tests=$KEYTOOLS_BUILD/tests/guest/guest_platform_tests
[[ -x $tests ]] || { echo "sg-route: $tests is not built"; exit 1; }

image=/tmp/storage-gadget.img
make_key_volume_image "$image"
trap 'unplug_storage_gadget storage' EXIT
disk=$(plug_storage_gadget storage "$image" dummy_udc.2)
generic=$(ls "/sys/class/block/$disk/device/scsi_generic")
echo "USB disk $disk, SCSI generic node $generic"
user=65534
chown "$user" "/dev/$generic"
chmod 0600 "/dev/$generic"

KEYTOOLS_GUEST_DISK=$disk "$tests" --gtest_brief=1
echo "--- as uid $user, no capabilities, no access to /dev/$disk ---"
user_bin=$(user_copy "$tests")
KEYTOOLS_GUEST_DISK=$disk setpriv --reuid="$user" --regid="$user" --clear-groups \
  --inh-caps=-all --bounding-set=-all --no-new-privs "$user_bin/guest_platform_tests" --gtest_brief=1
