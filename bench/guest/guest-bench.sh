#!/bin/bash
# In the guest kernel (scripts/guest/run-guest.sh): one command through the
# library against the same system calls made by hand, over real hidraw and
# real SG_IO, with a HID key and a mass-storage key from keysim-usb.
# Usage: scripts/guest/run-guest.sh --build BUILD --verbose bench/guest/guest-bench.sh [ROUNDS]
set -euo pipefail
run=/run/keysim
# shellcheck source=tests/guest/keysim-usb.sh
. "$KEYTOOLS_SOURCE/tests/guest/keysim-usb.sh"
start_keys "storage rev=2.00 id=CAFE0001" "hid:hidraw0 id=CAFE0002"
"$KEYTOOLS_BUILD/bench/guest/guest_bench" "${1:-200}"
stop_keys
