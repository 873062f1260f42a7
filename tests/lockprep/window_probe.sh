#!/bin/sh
# Starts lockprep on the current X display, waits until one of its windows is
# on the screen, prints the titles of the program's mapped top-level windows
# (one a line) and stops it.
# Exit status: 0 it was still running when stopped, 3 it ended by itself,
# 4 none of its windows appeared.
program=$1
# Qt names its windows in UTF8_STRING, which xwininfo converts to the
# locale's charset: under POSIX it prints a conversion failure instead of
# the title. C.UTF-8 is built into the C library, whatever is installed.
export LC_ALL=C.UTF-8

mapped_titles() {
  xwininfo -root -children 2>/dev/null |
    sed -n 's/^ *\(0x[0-9a-f]*\) "\(.*\)": ("lockprep" .*/\1 \2/p' |
    while read -r id title; do
      if xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable'; then
        printf '%s\n' "$title"
      fi
    done
}

QT_QPA_PLATFORM=xcb "$program" 2>/dev/null &
pid=$!
tries=0
while [ "$tries" -lt 600 ]; do
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid"
    exit 3
  fi
  titles=$(mapped_titles)
  if [ -n "$titles" ]; then
    printf '%s\n' "$titles"
    kill "$pid"
    wait "$pid"
    exit 0
  fi
  tries=$((tries + 1))
  sleep 0.1
done
kill "$pid"
exit 4
