#!/bin/sh
# info-as-nobody.sh KEYSIM_RUN LOCKCTL [KEYSIM_RUN_OPTION...]: as root, runs
# "lockctl info 0" as the user nobody inside keysim-run with one emulated key
# (--group=GROUP opens the key's file to that group); prints what lockctl
# said and "status=N", its exit status. nobody runs a copy of lockctl and of
# the build tree's libzelk where it can reach them, wherever the build lies.
# 77 (skipped) where keysim-run can't run.
keysim_run=$1
lockctl=$2
shift 2
[ "$(id -u)" = 0 ] || { echo "skipped: needs root (keysim-run, runuser)"; exit 77; }
. "$(dirname "$0")/../../testsupport/user-copy.sh"
dir=$(user_copy "$lockctl" $(build_libraries "$lockctl")) || exit 1
"$keysim_run" --key 'driver:0 id=CAFE0001' "$@" -- \
  runuser -u nobody -- env LD_LIBRARY_PATH="$dir" "$dir/$(basename "$lockctl")" info 0 2>&1
status=$?
rm -rf "$dir"
echo "status=$status"
[ "$status" != 77 ] || exit 77
exit 0
