#!/bin/sh
# Lirm against its peers on one folder and one set of variables, in the same run:
# the CLI (/bin/true, named fakecli on PATH) run directly, through `lirm exec`,
# `mise exec` and `direnv exec`, from a folder 12 levels below the configuration
# (a trusted .lirm.toml; a trusted .mise.toml; an allowed .envrc), once with no
# secret and once with one token read from the keyring. Prints the median and the
# 99th percentile of each, and what each adds to the direct run.
# Target, with one token: what lirm exec adds is at most 0.10 of what mise exec
# adds; direnv is reported beside it. A peer that is missing or does not give the
# CLI the token is left out, and the verdict is then "not measured".
# The peers come from bench/setup-peers.sh.
# Usage: SideBySide.sh <build folder>   (RUNS=<n> sets the runs per command, in
# ROUNDS=<n> rounds)
set -eu
BUILD="${1:-build/release}"
RUNS="${RUNS:-300}"
ROUNDS="${ROUNDS:-6}"
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)

# The seed writes a token into the keyring: only ever into a throw-away one.
if [ -z "${LIRM_KEYRING_SESSION:-}" ]; then
  exec "$repo/scripts/with-keyring" sh "$0" "$@"
fi

mkdir -p "$BUILD"
BUILD=$(cd "$BUILD" && pwd)
bench_name=SideBySide
lirm="$BUILD/libexec/lirm/lirm"
app="$BUILD/bin/lirm-app"
. "$here/app-home.sh"

# Installed before HOME moves, so the npm cache stays where it was.
mise=$(sh "$here/setup-peers.sh" "$BUILD" || true)
direnv=$(command -v direnv || true)
[ -n "$mise" ] || echo "SideBySide: mise is not available; left out" >&2
[ -n "$direnv" ] || echo "SideBySide: direnv is not available; left out" >&2

# The peers' files live in the temporary folder too.
enter_home
expect_verdicts side-by-side
require_built "$lirm" "$app" "$BUILD/bench/bench_ExecLoad" "$repo/tests/fixtures/fakecli"
if ! command -v python3 >/dev/null 2>&1; then
  echo "SideBySide: python3 is needed to read the timings" >&2
  exit 1
fi
export XDG_CACHE_HOME="$HOME/.cache"
# mise: no update checks, no hints, nothing fetched.
export MISE_YES=1 MISE_OFFLINE=1 MISE_QUIET=1
mkdir -p "$XDG_CONFIG_HOME"

# Twelve levels below the folder.
below() {
  d="$1"
  for i in 1 2 3 4 5 6 7 8 9 10 11 12; do
    d="$d/sub$i"
  done
  mkdir -p "$d"
  echo "$d"
}

# The seed binds fakecli 12 levels below its .lirm.toml files and puts the token
# of the account "keyed" into the keyring.
seed_world
start_app
check_accounts

# What lirm gives fakecli there is what the peers are configured to give.
cd "$deep"
PATH="$repo/tests/fixtures:$PATH" "$lirm" exec fakecli --account keyed -- >"$work/lirm-env.txt"
value() {
  sed -n "s/^$1=//p" "$work/lirm-env.txt" | head -n 1
}
config=$(value CONFIG_0)
token=$(value FAKE_TOKEN)
case "$token" in
  bench-*) ;;
  *)
    echo "SideBySide: the keyring token did not reach the command through lirm" >&2
    exit 1
    ;;
esac
printf '%s' "$token" | secret-tool store --label "side-by-side peer token" service lirm-bench account peer-token
lookup="secret-tool lookup service lirm-bench account peer-token"

for kind in plain keyed; do
  root="$work/peers-$kind"
  mkdir -p "$root"
  {
    echo "[env]"
    echo "CONFIG_0 = \"$config\""
    echo "REGION = \"eu-west\""
    echo "STAGE = \"bench\""
    echo "LEVEL = \"twelve\""
    [ "$kind" = keyed ] && echo "FAKE_TOKEN = \"{{exec(command='$lookup')}}\""
  } >"$root/.mise.toml"
  {
    echo "export CONFIG_0='$config'"
    echo "export REGION=eu-west STAGE=bench LEVEL=twelve"
    [ "$kind" = keyed ] && echo "export FAKE_TOKEN=\"\$($lookup)\""
  } >"$root/.envrc"
  below "$root" >/dev/null
  if [ -n "$mise" ]; then
    "$mise" trust -q "$root/.mise.toml" >/dev/null 2>&1 || true
  fi
  if [ -n "$direnv" ]; then
    "$direnv" allow "$root" >/dev/null 2>&1 || true
  fi
done

# A peer counts only when it really gives the CLI the token; else it is left out.
check_peer() {
  name=$1
  shift
  if (cd "$(below "$work/peers-keyed")" && PATH="$repo/tests/fixtures:$PATH" "$@" 2>/dev/null) | grep -qx "FAKE_TOKEN=$token"; then
    return 0
  fi
  echo "SideBySide: $name did not give the command the keyring token; left out" >&2
  return 1
}
if [ -n "$mise" ] && ! check_peer mise "$mise" exec -- fakecli; then
  mise=""
fi
if [ -n "$direnv" ] && ! check_peer direnv "$direnv" exec . fakecli; then
  direnv=""
fi

# fakecli is /bin/true from here on: the figures time the road, not the CLI.
cli_is_true

# The rows of one table: the direct run and lirm in lirm's folder, then each peer in
# theirs behind a direct run of its own, in ROUNDS rounds that take turns, so that a
# change of the machine's load weighs on all alike. What a tool adds is the median
# over the rounds of its median less its own direct run's.
per_round=$(((RUNS + ROUNDS - 1) / ROUNDS))
for kind in plain keyed; do
  if [ "$kind" = plain ]; then
    title="no secret"
    via_lirm="$lirm exec fakecli --"
  else
    title="one token from the keyring"
    via_lirm="$lirm exec fakecli --account keyed --"
  fi
  peers_cwd=$(below "$work/peers-$kind")
  round=1
  while [ "$round" -le "$ROUNDS" ]; do
    time_commands "lirm-$kind.$round" "$deep" "$per_round" /bin/true "$via_lirm"
    for peer in mise direnv; do
      eval "path=\$$peer"
      [ -n "$path" ] || continue
      if [ "$peer" = mise ]; then
        command="$path exec -- fakecli"
      else
        command="$path exec . fakecli"
      fi
      time_commands "$peer-$kind.$round" "$peers_cwd" "$per_round" /bin/true "$command"
    done
    round=$((round + 1))
  done
  stats "$work/lirm-$kind".*.json >"$work/$kind.stats"
  labels="direct lirm"
  for peer in mise direnv; do
    eval "path=\$$peer"
    [ -n "$path" ] || continue
    stats "$work/$peer-$kind".*.json >>"$work/$kind.stats"
    labels="$labels direct-$peer $peer"
  done
  echo "$title (fakecli = /bin/true, 12 levels below the configuration), $((per_round * ROUNDS)) runs each:"
  awk -v labels="$labels" 'BEGIN { split(labels, name, " ") }
    { median[NR] = $1; p99[NR] = $2; added[NR] = $3 }
    END {
      for (i = 1; i <= NR; i += 2) {
        printf "  %-14s median %7.3f ms   p99 %7.3f ms\n", name[i], median[i], p99[i]
        printf "  %-14s median %7.3f ms   p99 %7.3f ms   adds %+7.3f ms\n", name[i + 1], median[i + 1], p99[i + 1], added[i + 1]
      }
    }' "$work/$kind.stats"
done

# lirm's addition against mise's, both with one token.
if [ -z "$mise" ]; then
  verdict side-by-side "lirm exec adds at most 0.10 of what mise exec adds (one token)" "not measured (mise is missing)"
else
  set -- $(awk 'NR == 2 { l = $3 } NR == 4 { m = $3 }
    END { printf "%.3f %.3f %s\n", l, m, (m > 0 && l <= 0.10 * m) ? "met" : "over" }' "$work/keyed.stats")
  echo "one token: lirm exec adds $1 ms, mise exec adds $2 ms; target: lirm <= 0.10 x mise"
  verdict side-by-side "lirm exec adds at most 0.10 of what mise exec adds (one token)" "$3"
fi
