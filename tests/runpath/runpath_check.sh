#!/bin/bash
# Fails when an ELF file under the given directories has an RPATH or RUNPATH
# entry that is empty or relative without starting at $ORIGIN: the loader
# resolves such an entry against the current directory, so a library planted
# there would be loaded (and run with the program's rights).
#   runpath_check.sh DIR...             check the files in place
#   runpath_check.sh --install BUILD    install BUILD into a scratch prefix and check that
set -uo pipefail

# Prints the offending entries of one file; status 1 when there are any.
check_file() {
  local file=$1 list entry bad=0
  list=$(readelf -d "$file" 2>/dev/null | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]$/\2/p')
  [[ -n $list ]] || return 0
  # Every entry, the empty ones included: a leading, trailing or doubled ':'.
  while IFS= read -r -d ':' entry; do
    case $entry in
      /*|'$ORIGIN'|'$ORIGIN/'*|'${ORIGIN}'|'${ORIGIN}/'*) ;;
      *) echo "$file: RUNPATH [$list] has the entry '$entry'"; bad=1 ;;
    esac
  done <<<"$list:"
  return $bad
}

check_tree() {
  local failed=0 checked=0 file
  while IFS= read -r -d '' file; do
    [[ $(head -c 4 "$file" 2>/dev/null | od -An -tx1 | tr -d ' ') == 7f454c46 ]] || continue
    checked=$((checked + 1))
    check_file "$file" || failed=1
  done < <(find "$@" -type f \( -perm -u+x -o -name '*.so*' \) -not -path '*/CMakeFiles/*' -print0)
  echo "checked $checked ELF files in $*"
  [[ $checked -gt 0 ]] || { echo "no ELF file found"; return 1; }
  return $failed
}

if [[ ${1:-} == --install ]]; then
  prefix=$(mktemp -d) || exit 1
  trap 'rm -rf "$prefix"' EXIT
  cmake --install "$2" --prefix "$prefix/usr" >/dev/null || { echo "install failed"; exit 1; }
  check_tree "$prefix"
  exit
fi
check_tree "$@"
