#!/bin/sh
# Installs the build with a prefix other than the configured one and checks
# that the desktop entry naming driveflag follows it, that the polkit action
# lands where polkit reads it whatever the prefix, and that the desktop
# entries and AppStream files pass their validators.
#
#   install_test.sh BUILD_DIR SCRATCH_DIR
set -eu
build=$1
root=$2/root
prefix=/opt/keytools-elsewhere
rm -rf "$root"
DESTDIR=$root cmake --install "$build" --prefix "$prefix" >/dev/null

fail() {
  echo "FAIL: $*"
  exit 1
}

desktop=$root$prefix/share/applications/driveflag.desktop
policy=$root/usr/share/polkit-1/actions/org.keytools.driveflag.policy
[ -f "$policy" ] || fail "no polkit action under /usr/share/polkit-1/actions"
grep -qx "Exec=.*$prefix/bin/driveflag" "$desktop" || fail "driveflag.desktop: $(grep ^Exec "$desktop")"
[ -x "$root$prefix/bin/driveflag" ] || fail "driveflag is not where they name it"
pc=$(find "$root$prefix" -name zelk.pc)
[ -n "$pc" ] && grep -qx "prefix=$prefix" "$pc" || fail "zelk.pc is missing or has another prefix"

if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate --no-hints "$root$prefix"/share/applications/*.desktop || fail "desktop entries"
fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$root$prefix"/share/metainfo/*.xml || fail "AppStream files"
fi
rm -rf "$root"
echo "installed under $prefix as configured for another prefix: ok"
