#!/bin/bash
# The packages the way a user meets them, in a fresh minimal Debian root made
# by debootstrap: lintian; apt installs the previous build (the same packages
# one version back) with what they depend on, upgrades it to these packages;
# their autopkgtest tests (debian/tests) run there with autopkgtest; removing
# and then purging them leaves no file behind that was not there before.
#
#   scripts/test-packages.sh [--release CODENAME] [--no-lintian] [DEB_DIR]
#
# DEB_DIR (default build-deb) holds the built packages and their source tree
# (DEB_DIR/src, as scripts/build-packages.sh leaves it); they are built there
# first when it has none. --release names the Debian release of the root
# (default: this machine's); --no-lintian leaves lintian to the caller (the
# release's own lintian must judge its packages). Work files live in
# build-pkgtest/CODENAME/; the debootstrap tarball in KEYTOOLS_DEBOOTSTRAP_CACHE
# when set (scripts/test.sh keeps it for one run), else there. Needs root and
# the network. apt installs without recommended packages: what the packages
# depend on must be enough for the programs to start.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/debian-root.sh
release=$(host_release)
run_lintian=1
while [[ ${1:-} == --* ]]; do
  case $1 in
    --release) release=$2; shift 2 ;;
    --no-lintian) run_lintian=0; shift ;;
    *) echo "test-packages.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
debs=$(realpath -m "${1:-build-deb}")
work=$PWD/build-pkgtest/$release
root=$work/root

[[ $(id -u) -eq 0 ]] || { echo "skip: needs root (debootstrap, chroot, mounts)"; exit 0; }
compgen -G "$debs/*.deb" >/dev/null || scripts/build-packages.sh "$debs"
mapfile -t deb_files < <(ls "$debs"/*.deb | grep -v -- '-dbgsym_')
mapfile -t packages < <(for f in "${deb_files[@]}"; do dpkg-deb -f "$f" Package; done)
version=$(dpkg-deb -f "${deb_files[0]}" Version)

rm -rf "$work/previous" "$work/autopkgtest"
mkdir -p "$work/previous"
lintian_pid=
if ((run_lintian)); then
  # Lintian runs while the root is made (mostly waiting for the network).
  lintian --fail-on error,warning --tag-display-limit 0 "$debs"/*.changes >"$work/lintian.log" 2>&1 &
  lintian_pid=$!
fi

clean_up() {
  if [[ -n $lintian_pid ]]; then
    kill "$lintian_pid" 2>/dev/null || true
  fi
  unmount_root "$root"
}
trap clean_up EXIT

# The previous build: these packages one version back, depending on each other
# at that version.
previous_version="$version~previous"
for f in "${deb_files[@]}"; do
  unpacked=$work/previous/unpacked
  rm -rf "$unpacked"
  dpkg-deb -R "$f" "$unpacked"
  sed -i -e "s/^Version: .*/Version: $previous_version/" \
    -e "/^\(Depends\|Pre-Depends\|Recommends\|Breaks\|Replaces\):/s/(\(=\|>=\) $version)/(\1 $previous_version)/g" \
    "$unpacked/DEBIAN/control"
  dpkg-deb -b -Zxz "$unpacked" "$work/previous/" >/dev/null
done
rm -rf "$work/previous/unpacked"

# Every file of the root but apt's and dpkg's state, and autopkgtest's apt
# sources and pins (/etc/apt).
file_list() {
  (cd "$root" && find . -xdev \( -path ./proc -o -path ./sys -o -path ./dev -o -path ./run -o -path ./tmp \
    -o -path ./var/lib/apt -o -path ./var/lib/dpkg -o -path ./var/cache -o -path ./var/log -o -path ./etc/apt \) -prune \
    -o -print | sort)
}

# same_files_as_before WHEN [KEPT_UNTIL_PURGE_REGEX]
same_files_as_before() {
  local kept=${2:-^\$}
  file_list | grep -v -E "$kept" >"$work/files-$1" || true
  if ! diff -u <(grep -v -E "$kept" "$work/files-before") "$work/files-$1"; then
    echo "after $1, the files above (+) were left behind, or others (-) taken"
    return 1
  fi
}

in_debs() {
  local dir=$1
  shift
  for f in "$@"; do echo "/tmp/debs/$dir/${f##*/}"; done
}

echo "== $(date +%T) fresh Debian $release root"
make_root "$release" "$root" "${KEYTOOLS_DEBOOTSTRAP_CACHE:-$work}"
mkdir -p "$root/tmp/debs/new" "$root/tmp/debs/previous"
cp "${deb_files[@]}" "$root/tmp/debs/new/"
cp "$work"/previous/*.deb "$root/tmp/debs/previous/"
mapfile -t new_in_root < <(in_debs new "${deb_files[@]}")
mapfile -t previous_in_root < <(in_debs previous "$work"/previous/*.deb)
# What the tests need beside our packages is there before, and stays; so is
# apt-utils, with which autopkgtest serves the packages to apt.
mapfile -t test_depends < <(sed -n 's/^Depends://p' "$debs/src/debian/tests/control" | tr ',' '\n' |
  tr -d ' ' | grep -v -x -e '' -e '@' $(printf -- '-e %s ' "${packages[@]}") | sort -u)

echo "== $(date +%T) install the previous build (${packages[*]}) with what they depend on"
in_root "$root" apt-get update -qq
in_root "$root" apt-get install -y -qq --no-install-recommends "${previous_in_root[@]}" "${test_depends[@]}" apt-utils
# The file list without ours, their dependencies staying.
in_root "$root" dpkg --purge "${packages[@]}"
file_list >"$work/files-before"
in_root "$root" apt-get install -y -qq --no-install-recommends "${previous_in_root[@]}"

echo "== $(date +%T) upgrade to $version"
in_root "$root" apt-get install -y -qq --no-install-recommends "${new_in_root[@]}"
for package in "${packages[@]}"; do
  installed=$(in_root "$root" dpkg-query -W -f '${Version}' "$package")
  [[ $installed == "$version" ]] || { echo "$package is at $installed after the upgrade"; exit 1; }
done

if [[ -n $lintian_pid ]]; then
  echo "== $(date +%T) lintian"
  lintian_status=0
  wait "$lintian_pid" || lintian_status=$?
  lintian_pid=
  cat "$work/lintian.log"
  [[ $lintian_status -eq 0 ]] || { echo "lintian found errors or warnings"; exit 1; }
fi

echo "== $(date +%T) autopkgtest (debian/tests)"
# The root is this run's own machine: it may mount and serve FUSE.
status=0
autopkgtest --no-built-binaries --ignore-restrictions=isolation-machine \
  --output-dir "$work/autopkgtest" --summary-file "$work/autopkgtest.summary" \
  "${deb_files[@]}" "$debs/src" -- chroot "$root" || status=$?
cat "$work/autopkgtest.summary"
# Every test must pass: a skipped one (status 2 or 8) fails here too.
[[ $status -eq 0 ]] || { echo "autopkgtest: exit status $status"; exit 1; }

echo "== $(date +%T) remove, then purge: nothing left behind"
# The packages' conffiles (and their folders), kept by dpkg until purge.
conffiles=$(for f in "${deb_files[@]}"; do dpkg-deb --ctrl-tarfile "$f" | tar -xOf - ./conffiles 2>/dev/null || true; done |
  sed 's|^/||; s|[.]|[.]|g' | while read -r path; do
    while [[ $path == */* ]]; do echo "$path"; path=${path%/*}; done; echo "$path"
  done | sort -u | paste -sd '|')
in_root "$root" apt-get remove -y -qq "${packages[@]}"
# A removed service's enablement is kept until purge (deb-systemd-helper), and so are conffiles.
same_files_as_before remove \
  "^\./(etc/systemd/system/[^/]+\.wants|var/lib/systemd/deb-systemd-helper-enabled${conffiles:+|($conffiles)\$})"

# dpkg: apt knows a removed package no more once nothing of it is left.
in_root "$root" dpkg --purge "${packages[@]}"
same_files_as_before purge
clean_up
remove_root "$root"
echo "packages pass on Debian $release: ${packages[*]} (lintian, upgrade, autopkgtest, remove, purge)"
