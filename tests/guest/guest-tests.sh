#!/bin/bash
# Runs in the guest as root (see scripts/guest/run-guest.sh): every in-guest check.
set -euo pipefail
here=$(dirname "$0")
"$here/smoke.sh"
"$here/sg-route.sh"
"$here/keys.sh"
"$here/watch.sh"
"$here/volumes.sh"
