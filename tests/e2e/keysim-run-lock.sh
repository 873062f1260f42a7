#!/bin/bash
# keysim-run-lock.sh KEYSIM_RUN: the command's key lock is its own, a
# /run/keytools of another file system holding zelk.lock root's with mode
# 0660; with --shared-lock it is the machine's. 77 where keysim-run can't run.
set -euo pipefail
keysim_run=$1
lock_of_command() {
  "$keysim_run" --key driver:0 "$@" -- \
    sh -c 'echo "$(stat -c %d /run/keytools) $(stat -c "%u %a" /run/keytools/zelk.lock)"'
}
private=$(lock_of_command) || exit $?
shared=$(lock_of_command --shared-lock) || exit $?
machine=$(stat -c %d /run/keytools)
echo "private: $private; shared: $shared; machine: $machine"
[[ ${private%% *} != "$machine" && ${private#* } == "0 660" && ${shared%% *} == "$machine" ]]
