#!/bin/sh
# How much the helper adds to a command, timed against the baseline in the same
# run (medians over many runs, hyperfine without a shell):
#   lirm --version           against /bin/true     target: at most 1.2 times
#   lirm exec true --        against /bin/true     target: at most 1 ms more
# The exec runs ask bench_CannedPlanServer, a server that answers every plan at
# once, so they time the helper and the socket round trips, not the application.
set -eu
BUILD="${1:-build/release}"
lirm="$BUILD/libexec/lirm/lirm"
server="$BUILD/bench/bench_CannedPlanServer"
for f in "$lirm" "$server"; do
  if [ ! -x "$f" ]; then
    echo "helper-start: $f is missing; build the helper and the benchmarks first" >&2
    exit 1
  fi
done

work=$(mktemp -d)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# Everything the helper reads lives in the temporary folder.
export HOME="$work/home"
export LIRM_HOME="$work/support"
export LIRM_APP="$work/no-app"
unset LIRM_AI LIRM_SESSION LIRM_BYPASS 2>/dev/null || true
mkdir -p "$HOME"

# With taskset the server, the helper and the baseline share one CPU in a second
# exec run: that figure leaves out how long the machine takes to wake another CPU
# (long on virtual machines), which the first run includes.
pin=""
if command -v taskset >/dev/null 2>&1; then
  cpu=$(taskset -pc $$ | sed 's/.*: *//; s/[,-].*//')
  pin="taskset -c $cpu"
fi

$pin "$server" --serve "$LIRM_HOME" &
server_pid=$!
i=0
while [ ! -S "$LIRM_HOME/lirm.sock" ]; do
  i=$((i + 1))
  if [ "$i" -gt 500 ]; then
    echo "helper-start: the canned-plan server did not start" >&2
    exit 1
  fi
  sleep 0.01
done

# median <csv> <row>: the median in seconds of the row-th command (1-based).
median() {
  awk -F, -v row="$2" 'NR == row + 1 { print $4 }' "$1"
}

hyperfine -N --warmup 200 --runs 2000 --style basic --export-csv "$work/version.csv" \
  /bin/true "$lirm --version"
hyperfine -N --warmup 100 --runs 1000 --style basic --export-csv "$work/exec.csv" \
  /bin/true "$lirm exec true --"

if [ -n "$pin" ]; then
  $pin hyperfine -N --warmup 100 --runs 1000 --style basic --export-csv "$work/pinned.csv" \
    /bin/true "$lirm exec true --"
fi

true_v=$(median "$work/version.csv" 1)
version=$(median "$work/version.csv" 2)
true_e=$(median "$work/exec.csv" 1)
exec_m=$(median "$work/exec.csv" 2)

awk -v t="$true_v" -v v="$version" -v te="$true_e" -v e="$exec_m" 'BEGIN {
  ratio = v / t
  added = (e - te) * 1000
  printf "lirm --version / true (median): %.3f ms / %.3f ms = %.2fx (target <= 1.20x): %s\n",
    v * 1000, t * 1000, ratio, ratio <= 1.2 ? "ok" : "over"
  printf "lirm exec true / true (median): %.3f ms / %.3f ms = %.2fx, %.3f ms added (target <= 1 ms): %s\n",
    e * 1000, te * 1000, e / te, added, added <= 1.0 ? "ok" : "over"
}'
if [ -n "$pin" ]; then
  awk -v te="$(median "$work/pinned.csv" 1)" -v e="$(median "$work/pinned.csv" 2)" 'BEGIN {
    printf "lirm exec true / true on one CPU (median): %.3f ms / %.3f ms = %.2fx, %.3f ms added\n",
      e * 1000, te * 1000, e / te, (e - te) * 1000
  }'
fi
