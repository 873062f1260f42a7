# Sourced by the package tiers: fresh minimal Debian roots made by debootstrap
# from the mirror this machine uses, with /proc, /sys and /dev mounted, and
# commands run inside them with an empty environment.
#
#   make_root CODENAME ROOT TARBALL_DIR   # a fresh root (the tarball is made once)
#   in_root ROOT COMMAND...               # as root inside, environment: PATH only
#   mount_root ROOT                       # mounts them again for a root made earlier
#   root_mounted ROOT
#   unmount_root ROOT                     # never fails (fit for an EXIT trap)
#   remove_root ROOT                      # refuses while anything is mounted below

host_release() {
  (. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
}

# The Debian mirror this machine uses.
debian_mirror() {
  local uri
  uri=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null |
    grep -oE 'https?://[^ ]*/debian/?( |$)' | grep -v security | head -n 1 | tr -d ' ' || true)
  echo "${uri:-http://deb.debian.org/debian}"
}

in_root() {
  local root=$1
  shift
  chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"
}

unmount_root() {
  if grep -q " $1[ /]" /proc/mounts; then
    umount -R "$1" 2>/dev/null || umount -R -l "$1" 2>/dev/null || true
  fi
}

# Removes a root, never through a mount left behind by an earlier run.
remove_root() {
  unmount_root "$1"
  if grep -q " $1[ /]" /proc/mounts; then
    echo "$1 still has mounts; not removing it" >&2
    return 1
  fi
  rm -rf --one-file-system "$1"
}

make_root() {
  local release=$1 root=$2 cache=$3 tarball
  tarball=$cache/$release-minbase.tgz
  remove_root "$root"
  mkdir -p "$cache"
  if [[ ! -f $tarball ]]; then
    rm -rf "$cache/$release-tmp"
    debootstrap --variant=minbase --make-tarball="$tarball.part" "$release" "$cache/$release-tmp" "$(debian_mirror)"
    mv "$tarball.part" "$tarball"
    rm -rf "$cache/$release-tmp"
  fi
  debootstrap --variant=minbase --unpack-tarball="$tarball" "$release" "$root" "$(debian_mirror)"
  # A throw-away root: dpkg need not sync every file.
  echo force-unsafe-io >"$root/etc/dpkg/dpkg.cfg.d/unsafe-io"
  mount_root "$root"
}

root_mounted() { grep -q " $1 " /proc/mounts; }

# Mounts what commands in the root need (again, for a root made earlier).
mount_root() {
  local root=$1
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  # Its own mount, so that keysim-run can make its mounts private inside.
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount -t sysfs sysfs "$root/sys"
  mount --bind /dev "$root/dev"
  mount --bind /dev/pts "$root/dev/pts"
}
