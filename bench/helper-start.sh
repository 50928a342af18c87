#!/bin/sh
# How much the helper adds to a command, timed against the baseline in the same
# run (medians over many runs, hyperfine without a shell):
#   lirm --version           against /bin/true     target: at most 1.2 times
#   lirm exec true --        against /bin/true     target: at most 1 ms more
# The exec runs ask bench_CannedPlanServer, a server that answers every plan at
# once, so they time the helper and the socket round trips, not the application.
# Beside them runs bench_HelperFloor, the same exchange and child in a few lines
# of C: what it takes is the machine's (process starts, round trips, waking the
# server and the child), and lirm less the floor is the helper's own.
set -eu
BUILD="${1:-build/release}"
here=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "$BUILD" && pwd)
bench_name=helper-start
lirm="$BUILD/libexec/lirm/lirm"
server="$BUILD/bench/bench_CannedPlanServer"
floor_bin="$BUILD/bench/bench_HelperFloor"
. "$here/app-home.sh"
require_built "$lirm" "$server" "$floor_bin"

# Everything the helper reads lives in the temporary folder; the helper asks the
# canned-plan server.
enter_home
start_floor
export LIRM_HOME="$floor_support"

# With taskset the server, the helper and the baseline share one CPU in a second
# exec run: that figure leaves out how long the machine takes to wake another CPU
# (long on virtual machines), which the first run includes.
pin=""
if command -v taskset >/dev/null 2>&1; then
  cpu=$(taskset -pc $$ | sed 's/.*: *//; s/[,-].*//')
  pin="taskset -c $cpu"
  taskset -pc "$cpu" "$floor_pid" >/dev/null
fi

# The program the helper finds for "true", so that the floor starts the same one.
true_path=/bin/true
for dir in $(printf '%s' "$PATH" | tr ':' ' '); do
  if [ -x "$dir/true" ]; then
    true_path="$dir/true"
    break
  fi
done
floor="$floor_bin --run $LIRM_HOME $true_path"

# median <csv> <row>: the median in seconds of the row-th command (1-based).
median() {
  awk -F, -v row="$2" 'NR == row + 1 { print $4 }' "$1"
}

hyperfine -N --warmup 200 --runs 2000 --style basic --export-csv "$work/version.csv" \
  /bin/true "$lirm --version"
# exec_rounds <name> [taskset ...]: the three exec commands in 9 rounds of 100
# runs, so that a change of the machine's load during the run weighs on all alike.
exec_rounds() {
  name=$1
  shift
  for round in 1 2 3 4 5 6 7 8 9; do
    "$@" hyperfine -N --warmup 20 --runs 100 --style none --export-csv "$work/$name.$round.csv" \
      /bin/true "$floor" "$lirm exec true --"
  done
}
# middle <name> <row>: the median of the row-th command's medians over the rounds.
middle() {
  for f in "$work/$1".*.csv; do median "$f" "$2"; done | sort -g | sed -n 5p
}

exec_rounds exec
if [ -n "$pin" ]; then
  exec_rounds pinned $pin
fi

true_v=$(median "$work/version.csv" 1)
version=$(median "$work/version.csv" 2)
true_e=$(middle exec 1)
exec_m=$(middle exec 3)

awk -v t="$true_v" -v v="$version" -v te="$true_e" -v e="$exec_m" 'BEGIN {
  ratio = v / t
  added = (e - te) * 1000
  printf "lirm --version / true (median): %.3f ms / %.3f ms = %.2fx (target <= 1.20x): %s\n",
    v * 1000, t * 1000, ratio, ratio <= 1.2 ? "met" : "over"
  printf "lirm exec true / true (median): %.3f ms / %.3f ms = %.2fx, %.3f ms added (target <= 1 ms): %s\n",
    e * 1000, te * 1000, e / te, added, added <= 1.0 ? "met" : "over"
}'
# ours <label> <name>: true, the floor, lirm exec and what is the helper's own.
ours() {
  awk -v label="$1" -v t="$(middle "$2" 1)" -v f="$(middle "$2" 2)" -v e="$(middle "$2" 3)" 'BEGIN {
    printf "exec true%s (median): true %.3f ms, floor %.3f ms, lirm %.3f ms, lirm - floor %.3f ms\n",
      label, t * 1000, f * 1000, e * 1000, (e - f) * 1000
  }'
}
ours "" exec
if [ -n "$pin" ]; then
  ours " on one CPU" pinned
fi
