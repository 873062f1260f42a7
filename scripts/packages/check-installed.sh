#!/bin/bash
# Runs inside the root the packages were installed into: every path that an
# installed desktop entry, AppStream file, polkit action, udev rule, systemd
# unit or tmpfiles/sysusers entry of ours names must exist there. Prints one
# line per missing thing and exits 1 if there was any.
#
#   check-installed.sh PACKAGE...
set -uo pipefail
missing=0

lack() {
  echo "missing: $*"
  missing=1
}

# A program named by a desktop entry or unit: absolute, or on the PATH.
need_program() {
  local what=$1 program=$2
  if [[ $program == /* ]]; then
    [[ -x $program ]] || lack "$what names $program"
  else
    command -v "$program" >/dev/null || lack "$what names $program (not on the PATH)"
  fi
}

need_icon() {
  compgen -G "/usr/share/icons/hicolor/*/apps/$2.*" >/dev/null || lack "$1 names the icon $2"
}

need_group() {
  getent group "$2" >/dev/null || lack "$1 names the group $2"
}

check_desktop_entry() {
  local file=$1 key value word
  while IFS='=' read -r key value; do
    case $key in
      Exec | TryExec)
        for word in $value; do
          [[ $word == %* ]] && continue
          need_program "$file ($key)" "$word"
        done ;;
      Icon) need_icon "$file" "$value" ;;
    esac
  done < "$file"
}

check_metainfo() {
  local file=$1 id
  for id in $(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$file"); do
    [[ -f /usr/share/applications/$id ]] || lack "$file names the desktop entry $id"
  done
  for id in $(sed -n 's:.*<binary>\(.*\)</binary>.*:\1:p' "$file"); do
    need_program "$file" "$id"
  done
}

check_policy() {
  local file=$1 path
  for path in $(sed -n 's:.*policykit.exec.path">\(.*\)</annotate>.*:\1:p' "$file"); do
    need_program "$file" "$path"
  done
  for path in $(sed -n 's:.*<icon_name>\(.*\)</icon_name>.*:\1:p' "$file"); do
    need_icon "$file" "$path"
  done
}

check_udev_rules() {
  local file=$1 group program
  for group in $(grep -o 'GROUP="[^"]*"' "$file" | cut -d'"' -f2 | sort -u); do
    need_group "$file" "$group"
  done
  for program in $(grep -oE '(RUN|PROGRAM|IMPORT\{program\})\+?="[^" ]*' "$file" | cut -d'"' -f2 | sort -u); do
    need_program "$file" "$program"
  done
}

check_unit() {
  local file=$1 key value
  while IFS='=' read -r key value; do
    case $key in
      ExecStart | ExecStartPre | ExecStop | ExecReload)
        value=${value#[-@:+!]}
        need_program "$file ($key)" "${value%% *}" ;;
      User) getent passwd "$value" >/dev/null || lack "$file names the user $value" ;;
      Group | SupplementaryGroups) for g in $value; do need_group "$file" "$g"; done ;;
    esac
  done < "$file"
}

# tmpfiles lines: type path mode user group ...
check_tmpfiles() {
  local file=$1 type path mode user group rest
  while read -r type path mode user group rest; do
    [[ -z $type || $type == \#* ]] && continue
    [[ $user == - || -z $user ]] || getent passwd "$user" >/dev/null || lack "$file names the user $user"
    [[ $group == - || -z $group ]] || need_group "$file" "$group"
  done < "$file"
}

for package in "$@"; do
  while read -r file; do
    [[ -f $file ]] || continue
    case $file in
      /usr/share/applications/*.desktop) check_desktop_entry "$file" ;;
      /usr/share/metainfo/*.xml) check_metainfo "$file" ;;
      /usr/share/polkit-1/actions/*.policy) check_policy "$file" ;;
      */udev/rules.d/*.rules) check_udev_rules "$file" ;;
      */systemd/system/*.service | */systemd/system/*.socket) check_unit "$file" ;;
      */tmpfiles.d/*.conf) check_tmpfiles "$file" ;;
    esac
  done < <(dpkg -L "$package")
done
exit "$missing"
