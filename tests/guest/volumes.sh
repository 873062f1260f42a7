#!/bin/bash
# In-guest: the drive-letter search's answers for mounted FAT volumes, which
# need a kernel with vfat (the host's may have none): the loop-device tests of
# the backend, run here with loop, vfat and ext4 loaded.
set -euo pipefail
tests=$KEYTOOLS_BUILD/tests/linux/linux_tests
[[ -x $tests ]] || { echo "volumes: $tests is not built"; exit 1; }
modprobe -a loop vfat ext4 nls_cp437 nls_iso8859-1
cd /tmp
env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "$tests" --gtest_filter='LoopDevices/*:FatLoopDevice.*'
