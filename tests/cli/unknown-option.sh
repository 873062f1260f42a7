#!/bin/sh
# unknown-option.sh PROGRAM ARGS...: runs PROGRAM ARGS (an option nobody
# knows, after Qt's own for a window program) and prints what it said and
# "status=N". A window program started by root ignores its arguments, so as
# root it runs as nobody: a copy of this script, the program and the build
# tree's libraries it loads, where nobody can reach them wherever the build
# tree lies.
program=$1
if [ "$(id -u)" = 0 ]; then
  . "$(dirname "$0")/../../testsupport/user-copy.sh"
  dir=$(user_copy "$0" "$program" $(build_libraries "$program")) || exit 1
  shift
  runuser -u nobody -- env LD_LIBRARY_PATH="$dir" "$dir/$(basename "$0")" "$dir/$(basename "$program")" "$@"
  status=$?
  rm -rf "$dir"
  exit "$status"
fi
shift
QT_QPA_PLATFORM=offscreen timeout 30 "$program" "$@" 2>&1
echo "status=$?"
