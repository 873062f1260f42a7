# Sourced by the in-guest scripts that run a test program as an unprivileged
# user. The build directory may lie where that user can't enter (a checkout
# in /root is 0700), so the user runs a copy in a directory root made for it:
# 0755, outside the checkout, in the guest's own /tmp.
#
#   dir=$(user_copy PROGRAM...)   # then "$dir/$(basename PROGRAM)"
user_copy() {
  local dir
  dir=$(mktemp -d /tmp/keytools-user-bin.XXXXXX)
  chmod 0755 "$dir"
  cp -- "$@" "$dir/"
  chmod 0755 "$dir"/*
  echo "$dir"
}
