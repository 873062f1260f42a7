#!/bin/bash
# Runs inside the root the packages were installed into (systemd does not run
# there): lockserver's maintainer scripts enable and start its socket on
# install, restart it on upgrade, stop it on removal and forget it on purge;
# the service is started only through the socket, never by them. The enable
# step has run: the socket's link in sockets.target.wants exists. Prints one
# line per fault and exits 1 if there was any.
set -uo pipefail
info=/var/lib/dpkg/info
faults=0

fault() {
  echo "lockserver units: $*"
  faults=1
}

# has SCRIPT WHAT REGEX
has() {
  grep -Eq "$3" "$info/lockserver.$1" 2>/dev/null || fault "$1 does not $2"
}

unit="'?lockserver\.socket'?"
has postinst "enable the socket" "deb-systemd-helper( --quiet)? enable $unit"
has postinst "start the socket on install" '_dh_action=start'
has postinst "restart the socket on upgrade" '_dh_action=restart'
has postinst "start or restart the socket" "deb-systemd-invoke \"?\\\$_dh_action\"? $unit"
has prerm "stop the socket on removal" "deb-systemd-invoke stop $unit"
has postrm "purge the socket's state" "deb-systemd-helper purge $unit"
for script in preinst postinst prerm postrm; do
  if grep -Eq "deb-systemd-(helper|invoke) .*lockserver\.service" "$info/lockserver.$script" 2>/dev/null; then
    fault "$script enables, starts or stops the service by itself"
  fi
done

link=/etc/systemd/system/sockets.target.wants/lockserver.socket
[[ -L $link && -f $link ]] || fault "the socket is not enabled ($link)"
for unit_file in /usr/lib/systemd/system/lockserver.service /lib/systemd/system/lockserver.service; do
  [[ -f $unit_file ]] && grep -q '^\[Install\]' "$unit_file" &&
    fault "$unit_file has an [Install] section: enabled, it would start without its socket"
done
exit "$faults"
