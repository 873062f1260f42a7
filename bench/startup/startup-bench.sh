#!/bin/bash
# Start-up benchmark of lockprep, lockinfo and driveflag: time from exec to
# the program's window being mapped and first painted, and its resident
# memory at that moment, under a private Xvfb with one emulated driver key.
#
#   startup-bench.sh [--build DIR] [--runs N] [--programs "startbaseline lockprep ..."]
#                    [--key DESCRIPTION] [--no-cold] [--strace DIR]
#
# startbaseline, an empty Qt dialog, is the floor the programs are compared
# with. Per program one cold run (fontconfig has no cache yet), then N rounds
# of warm runs: each round runs every program once, starting one program
# further on than the round before, so that a drift in the machine's speed
# reaches all of them alike. Prints every run and a summary: medians and
# maxima, and the median over the rounds of each program's paint time, and of
# its processor time until then, divided by the floor's in the same round.
# --strace DIR also writes a system-call summary (strace -c -f) and a timed
# trace of one warm run per program into DIR. Needs root (for
# scripts/keysim-run), Xvfb and a build directory with the programs, the
# keysim daemon and bench/startup/startwatch.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/../.." && pwd)

build="$top/build-startbench"
runs=10
programs="startbaseline lockprep lockinfo driveflag"
key="driver:0 id=12345678 version=17 longid=seq runtime=3,56250000"
cold=1
strace_dir=
inner=0

die() {
  echo "startup-bench: $*" >&2
  exit 2
}

while [[ $# -gt 0 ]]; do
  case "$1" in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --programs) programs=$2; shift 2 ;;
    --key) key=$2; shift 2 ;;
    --no-cold) cold=0; shift ;;
    --strace) mkdir -p "$2"; strace_dir=$(cd "$2" && pwd); shift 2 ;;
    --inner) inner=1; shift ;;
    -h | --help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) die "unknown argument $1 (see --help)" ;;
  esac
done

caption_of() {
  case "$1" in
    lockprep) echo "32位智能锁初始化工具" ;;
    lockinfo) echo "lockinfo" ;;
    driveflag) echo "driveflag" ;;
    startbaseline) echo "startbaseline" ;;
    *) die "unknown program $1" ;;
  esac
}

binary_of() {
  case "$1" in
    startbaseline) echo "$build/bench/startup/startbaseline" ;;
    *) echo "$build/$1/$1" ;;
  esac
}

watcher="$build/bench/startup/startwatch"

# A fontconfig set-up identical to the machine's but with its cache in an
# empty directory, so the first start has to scan every font file.
write_cold_fonts_conf() {
  local dir=$1
  mkdir -p "$dir/cache"
  cat >"$dir/fonts.conf" <<EOF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>/usr/share/fonts</dir>
  <dir>/usr/local/share/fonts</dir>
  <cachedir>$dir/cache</cachedir>
  <include ignore_missing="yes">/etc/fonts/conf.d</include>
</fontconfig>
EOF
}

# One run: prints "<program> <phase> <startwatch line> [round=N]".
run_once() {
  local program=$1 phase=$2 round=$3
  shift 3
  local line
  if line=$("$watcher" --caption "$(caption_of "$program")" --timeout 20000 -- "$@"); then
    echo "$program $phase $line${round:+ round=$round}"
  else
    echo "$program $phase failed"
  fi
}

# Each program starts in a scratch working directory of its own.
program_dir() {
  mkdir -p "$scratch/$1"
  echo "$scratch/$1"
}

cold_run() {
  local program=$1 binary dir
  binary=$(binary_of "$program")
  dir=$(program_dir "$program")
  write_cold_fonts_conf "$dir/fc"
  (cd "$dir" && FONTCONFIG_FILE="$dir/fc/fonts.conf" run_once "$program" cold "" "$binary")
}

warm_run() {
  local program=$1 round=$2
  (cd "$(program_dir "$program")" && run_once "$program" warm "$round" "$(binary_of "$program")")
}

strace_runs() {
  local program=$1 binary
  binary=$(binary_of "$program")
  cd "$(program_dir "$program")"
  run_once "$program" strace-c "" strace -c -f -o "$strace_dir/$program.summary" "$binary" \
    >/dev/null
  run_once "$program" strace-tt "" strace -f -tt -T -o "$strace_dir/$program.trace" "$binary" \
    >/dev/null
  cd /
}

bench_all() {
  local present=() program round
  for program in $programs; do
    if [[ -x "$(binary_of "$program")" ]]; then
      present+=("$program")
    else
      echo "$program missing $(binary_of "$program")" >&2
    fi
  done
  if [[ $cold -eq 1 ]]; then
    for program in "${present[@]}"; do cold_run "$program"; done
  fi
  # Each round starts one program further on, so none is always first.
  local count=${#present[@]} turn
  for round in $(seq 1 "$runs"); do
    for turn in $(seq 0 $((count - 1))); do
      warm_run "${present[$(((round + turn) % count))]}" "$round"
    done
  done
  if [[ -n "$strace_dir" ]]; then
    for program in "${present[@]}"; do strace_runs "$program"; done
  fi
}

summarise() {
  awk '
    function sort(a, n,   i, j, t) {
      for (i = 2; i <= n; i++) {
        t = a[i]
        for (j = i - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]
        a[j + 1] = t
      }
    }
    function median(a, n) { sort(a, n); return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
    function biggest(a, n,   i, m) { m = a[1]; for (i = 2; i <= n; i++) if (a[i] > m) m = a[i]; return m }
    # The median over the rounds of a figure divided by the floor'"'"'s in the same round.
    function floor_ratio(k, n, name,   r, m, a, at) {
      m = 0
      for (r = 1; r <= n; r++) {
        at = v[k, "round", r]
        if ((at, name) in floor && floor[at, name] > 0) a[++m] = v[k, name, r] / floor[at, name]
      }
      return m ? sprintf("%.3f", median(a, m)) : "-"
    }
    $3 == "failed" { failed[$1 " " $2]++; next }
    {
      k = $1 " " $2
      if (!(k in count)) order[++keys] = k
      n = ++count[k]
      for (f = 3; f <= NF; f++) {
        split($f, kv, "=")
        v[k, kv[1], n] = kv[2]
      }
      if ($1 == "startbaseline" && $2 == "warm") {
        floor[v[k, "round", n], "paint_ms"] = v[k, "paint_ms", n]
        floor[v[k, "round", n], "cpu_ms"] = v[k, "cpu_ms", n]
      }
    }
    END {
      printf "%-13s %-5s %4s %9s %10s %10s %9s %9s %9s %9s %11s %9s\n", "program", "phase",
             "runs", "map_med", "paint_med", "paint_max", "cpu_med", "rss_max", "hwm_max",
             "anon_max", "paint/floor", "cpu/floor"
      split("map_ms paint_ms cpu_ms rss_kb hwm_kb anon_kb", names, " ")
      for (i = 1; i <= keys; i++) {
        k = order[i]; n = count[k]
        for (j = 1; j <= 6; j++) {
          delete a
          for (r = 1; r <= n; r++) a[r] = v[k, names[j], r] + 0
          med[j] = median(a, n); mx[j] = biggest(a, n)
        }
        split(k, pk, " ")
        compared = pk[2] == "warm" && pk[1] != "startbaseline"
        printf "%-13s %-5s %4d %7.1fms %8.1fms %8.1fms %7.1fms %7.1fMB %7.1fMB %7.1fMB %11s %9s\n",
               pk[1], pk[2], n, med[1], med[2], mx[2], med[3], mx[4] / 1024, mx[5] / 1024,
               mx[6] / 1024, compared ? floor_ratio(k, n, "paint_ms") : "-",
               compared ? floor_ratio(k, n, "cpu_ms") : "-"
      }
      for (k in failed) printf "%s: %d failed run(s)\n", k, failed[k]
    }'
}

if [[ $inner -eq 1 ]]; then
  scratch=$(mktemp -d /tmp/startup-bench.XXXXXX)
  bench_all
  rm -rf "$scratch"
  exit 0
fi

[[ $(id -u) -eq 0 ]] || die "needs root (the emulated key lives in a private mount namespace)"
[[ -x "$watcher" ]] || die "$watcher is missing: cmake --build $build --target startwatch"
command -v Xvfb >/dev/null || die "Xvfb is missing (Debian package xvfb)"

# A private X server on a free display; it tells us its number.
xvfb_dir=$(mktemp -d /tmp/startup-bench-xvfb.XXXXXX)
mkfifo "$xvfb_dir/display"
Xvfb -displayfd 3 -noreset -screen 0 1280x1024x24 -nolisten tcp 3>"$xvfb_dir/display" \
  2>"$xvfb_dir/log" &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true; rm -rf "$xvfb_dir"' EXIT
read -r -t 20 display_number <"$xvfb_dir/display" || die "Xvfb did not start: $(cat "$xvfb_dir/log")"
mkdir -m 700 "$xvfb_dir/runtime"
export DISPLAY=":$display_number" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$xvfb_dir/runtime"
unset XAUTHORITY
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"

results=$(mktemp /tmp/startup-bench-results.XXXXXX)
args=(--inner --build "$build" --runs "$runs" --programs "$programs")
[[ $cold -eq 1 ]] || args+=(--no-cold)
[[ -z "$strace_dir" ]] || args+=(--strace "$strace_dir")
"$top/scripts/keysim-run" --key "$key" -- "$here/startup-bench.sh" "${args[@]}" | tee "$results"
echo
grep -v ' strace-' "$results" | summarise
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
rm -f "$results"
