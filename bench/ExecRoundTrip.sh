#!/bin/sh
# What the whole road through the real application adds to a command, against the
# floor timed in the same rounds: bench_HelperFloor, the least a helper can do,
# against bench_CannedPlanServer, over /bin/true (see bench/helper-start.sh). The
# application runs on a store of 20 platforms and 100 accounts, the command in a
# folder 12 levels deep below 3 .lirm.toml files, and fakecli is /bin/true:
#   lirm exec fakecli --                   bound account without a secret
#                                          target: median <= floor + 0.5 ms
#   lirm exec fakecli --account keyed --   one token kept from the keyring
#                                          target: median <= floor + 0.7 ms
# The three commands run in ROUNDS rounds of RUNS runs each, so that a change of
# the machine's load weighs on all alike: what lirm adds to the floor is the median
# over the rounds of each round's difference of medians; the medians and 99th
# percentiles shown are of all the runs. Then the load test of bench_ExecLoad: 64 clients x 200 exec.prepare
# while one approval waits. Usage: ExecRoundTrip.sh <build folder>
set -eu
BUILD="${1:-build/release}"
ROUNDS="${ROUNDS:-12}"
RUNS="${RUNS:-50}"
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)

# The seed writes a token into the keyring: only ever into a throw-away one.
if [ -z "${LIRM_KEYRING_SESSION:-}" ]; then
  exec "$repo/scripts/with-keyring" sh "$0" "$@"
fi

# Absolute, since the timed commands run in the project folder.
BUILD=$(cd "$BUILD" && pwd)
bench_name=ExecRoundTrip
lirm="$BUILD/libexec/lirm/lirm"
app="$BUILD/bin/lirm-app"
. "$here/app-home.sh"
enter_home
expect_verdicts exec-no-secret exec-one-token
require_built "$lirm" "$app" "$BUILD/bench/bench_ExecLoad" "$BUILD/bench/bench_CannedPlanServer" \
  "$BUILD/bench/bench_HelperFloor" "$repo/tests/fixtures/fakecli"

seed_world
start_app
check_accounts
cli_is_true
start_floor

round=1
while [ "$round" -le "$ROUNDS" ]; do
  time_commands "exec.$round" "$deep" "$RUNS" "$floor" "$lirm exec fakecli --" "$lirm exec fakecli --account keyed --"
  round=$((round + 1))
done

stats "$work"/exec.*.json >"$work/exec.stats"
awk -v runs="$((ROUNDS * RUNS))" '
  NR == 1 { fm = $1; fp = $2 }
  NR == 2 { pm = $1; pp = $2; pa = $3 }
  NR == 3 { km = $1; kp = $2; ka = $3 }
  END {
    printf "floor (HelperFloor, canned plan, /bin/true), %d runs: median %.3f ms, p99 %.3f ms\n", runs, fm, fp
    printf "lirm exec, no secret: median %.3f ms, p99 %.3f ms; floor + %.3f ms (target <= floor + 0.5 ms)\n", pm, pp, pa
    printf "lirm exec, one keyring token: median %.3f ms, p99 %.3f ms; floor + %.3f ms (target <= floor + 0.7 ms)\n", km, kp, ka
    printf "%s %s\n", pa <= 0.5 ? "met" : "over", ka <= 0.7 ? "met" : "over"
  }' "$work/exec.stats" >"$work/exec.report"
sed '$d' "$work/exec.report"
set -- $(tail -n 1 "$work/exec.report")
verdict exec-no-secret "lirm exec, no secret, at most floor + 0.5 ms at the median" "$1"
verdict exec-one-token "lirm exec, one keyring token, at most floor + 0.7 ms at the median" "$2"

"$BUILD/bench/bench_ExecLoad" --load "$LIRM_HOME" "$deep" "$app_pid"
