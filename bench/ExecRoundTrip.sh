#!/bin/sh
# What the whole road adds to a command, against the command alone, in the same run
# (medians, hyperfine without a shell), with the real application on a store of 20
# platforms and 100 accounts, in a folder 12 levels deep below 3 .lirm.toml files:
#   lirm exec fakecli --                   bound account without a secret   target: <= 3 ms added
#   lirm exec fakecli --account keyed --   one token read from the keyring  target: <= 5 ms added
# then the load test of bench_ExecLoad: 64 clients x 200 exec.prepare while one
# approval waits. Usage: ExecRoundTrip.sh <build folder>
set -eu
BUILD="${1:-build/release}"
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
tool="$BUILD/bench/bench_ExecLoad"
fixtures="$repo/tests/fixtures"
. "$here/app-home.sh"
require_built "$lirm" "$app" "$tool" "$fixtures/fakecli"
enter_home

deep=$("$tool" --seed "$LIRM_HOME" "$HOME/projects")
start_app

cd "$deep"
export PATH="$fixtures:$PATH"
# Both runs must really get their accounts, or the figures time something else.
"$lirm" exec fakecli -- | grep -q "^CONFIG_0=.*acc-fakecli-nokey$" || {
  echo "ExecRoundTrip: the bound account did not reach the command" >&2
  exit 1
}
"$lirm" exec fakecli --account keyed -- | grep -q "^FAKE_TOKEN=bench-" || {
  echo "ExecRoundTrip: the keyring token did not reach the command" >&2
  exit 1
}

hyperfine -N --warmup 30 --runs 300 --style basic --export-csv "$work/exec.csv" \
  "$fixtures/fakecli" "$lirm exec fakecli --" "$lirm exec fakecli --account keyed --"

# median <row>: the median in seconds of the row-th command (1-based).
median() {
  awk -F, -v row="$1" 'NR == row + 1 { print $4 }' "$work/exec.csv"
}

awk -v base="$(median 1)" -v plain="$(median 2)" -v keyed="$(median 3)" 'BEGIN {
  a = (plain - base) * 1000
  b = (keyed - base) * 1000
  printf "lirm exec fakecli, no secret (median): %.3f ms against %.3f ms, %.3f ms added (target <= 3 ms): %s\n",
    plain * 1000, base * 1000, a, a <= 3 ? "ok" : "over"
  printf "lirm exec fakecli, keyring token (median): %.3f ms against %.3f ms, %.3f ms added (target <= 5 ms): %s\n",
    keyed * 1000, base * 1000, b, b <= 5 ? "ok" : "over"
}'

"$tool" --load "$LIRM_HOME" "$deep" "$app_pid"
