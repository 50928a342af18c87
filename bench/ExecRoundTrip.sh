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
lirm="$BUILD/libexec/lirm/lirm"
app="$BUILD/bin/lirm-app"
tool="$BUILD/bench/bench_ExecLoad"
fixtures="$repo/tests/fixtures"
for f in "$lirm" "$app" "$tool" "$fixtures/fakecli"; do
  if [ ! -x "$f" ]; then
    echo "ExecRoundTrip: $f is missing; build the application, the helper and the benchmarks first" >&2
    exit 1
  fi
done

work=$(mktemp -d)
app_pid=""
cleanup() {
  if [ -n "$app_pid" ]; then
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# Everything the application and the helper read lives in the temporary folder.
export HOME="$work/home"
export LIRM_HOME="$work/support"
export XDG_DATA_HOME="$HOME/.local/share" XDG_STATE_HOME="$HOME/.local/state" XDG_CONFIG_HOME="$HOME/.config"
export XDG_RUNTIME_DIR="$work/run"
export QT_QPA_PLATFORM=offscreen
export LIRM_APP="$work/no-app"
unset LIRM_AI LIRM_SESSION LIRM_BYPASS 2>/dev/null || true
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

deep=$("$tool" --seed "$LIRM_HOME" "$HOME/projects")
"$app" --background >"$work/app.out" 2>&1 &
app_pid=$!
i=0
until "$lirm" status >/dev/null 2>&1; do
  i=$((i + 1))
  if [ "$i" -gt 500 ]; then
    echo "ExecRoundTrip: the application did not start" >&2
    cat "$work/app.out" >&2
    exit 1
  fi
  sleep 0.02
done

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
