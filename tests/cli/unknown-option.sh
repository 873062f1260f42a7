#!/bin/sh
# unknown-option.sh PROGRAM ARGS...: runs PROGRAM ARGS (an option nobody
# knows, after Qt's own for a window program) and prints what it said and
# "status=N". A window program started by root ignores its arguments, so as
# root it runs as nobody (77 where nobody can't reach it).
program=$1
if [ "$(id -u)" = 0 ]; then
  runuser -u nobody -- test -x "$0" -a -x "$program" || exit 77
  exec runuser -u nobody -- "$0" "$@"
fi
shift
QT_QPA_PLATFORM=offscreen timeout 30 "$program" "$@" 2>&1
echo "status=$?"
