# Sourced by the test scripts that run a program as an unprivileged user
# (nobody on the build machine, a test user in the guest kernel). The build
# directory may lie where that user can't enter (a checkout in /root is
# 0700), so the user runs a copy in a directory root made for it: 0755,
# outside the checkout, in /tmp.
#
#   dir=$(user_copy PROGRAM... [$(build_libraries PROGRAM)])
#   # then "$dir/$(basename PROGRAM)", with LD_LIBRARY_PATH=$dir for the libraries
#   rm -rf "$dir"   # where /tmp outlives the test
user_copy() {
  local dir
  dir=$(mktemp -d /tmp/keytools-user-bin.XXXXXX)
  chmod 0755 "$dir"
  cp -- "$@" "$dir/"
  chmod 0755 "$dir"/*
  echo "$dir"
}

# The shared libraries of the build tree that PROGRAM loads (libzelk): those
# the loader finds outside the system's /usr and /lib.
build_libraries() {
  ldd "$1" 2>/dev/null | sed -n 's|.* => \(/[^ ]*\) (0x.*|\1|p' | grep -v -e '^/usr/' -e '^/lib' || true
}
