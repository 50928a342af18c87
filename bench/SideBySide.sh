#!/bin/sh
# Lirm against its peers on one folder and one set of variables, in the same run:
# the CLI (/bin/true, named fakecli on PATH) run directly, through `lirm exec`,
# `mise exec` and `direnv exec`, from a folder 12 levels below the configuration
# file (a trusted .lirm.toml; a trusted .mise.toml; an allowed .envrc), once with
# no secret and once with one token read from the keyring. Prints the median and
# the 99th percentile of each, and each one's time against the direct run.
# Targets: lirm exec adds <= 1.5 ms (no secret) and <= 2 ms (one token) at the median.
# The peers come from bench/setup-peers.sh; one that is missing is left out.
# Usage: SideBySide.sh <build folder>   (RUNS=<n> sets the runs per command)
set -eu
BUILD="${1:-build/release}"
RUNS="${RUNS:-300}"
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
seeder="$BUILD/bench/bench_ExecLoad"
fixtures="$repo/tests/fixtures"
. "$here/app-home.sh"
require_built "$lirm" "$app" "$seeder" "$fixtures/fakecli"
if ! command -v python3 >/dev/null 2>&1; then
  echo "SideBySide: python3 is needed to read the timings" >&2
  exit 1
fi

# Installed before HOME moves, so the npm cache stays where it was.
mise=$(sh "$here/setup-peers.sh" "$BUILD" || true)
direnv=$(command -v direnv || true)
[ -n "$mise" ] || echo "SideBySide: mise is not available; left out" >&2
[ -n "$direnv" ] || echo "SideBySide: direnv is not available; left out" >&2

# The peers' files live in the temporary folder too.
enter_home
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

# The seed binds fakecli in its deepest folder through a trusted .lirm.toml and
# puts the token of the account "keyed" into the keyring.
top=$("$seeder" --seed "$LIRM_HOME" "$HOME/projects")
cwd_lirm=$(below "$top")
start_app

# What lirm gives fakecli there is what the peers are configured to give.
cd "$cwd_lirm"
PATH="$fixtures:$PATH" "$lirm" exec fakecli --account keyed -- >"$work/lirm-env.txt"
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
  if (cd "$(below "$work/peers-keyed")" && PATH="$fixtures:$PATH" "$@" 2>/dev/null) | grep -qx "FAKE_TOKEN=$token"; then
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
mkdir -p "$work/cli"
ln -s /bin/true "$work/cli/fakecli"
export PATH="$work/cli:$PATH"

# time_commands <name> <cwd> <command>...: each command RUNS times; JSON to <name>.json.
time_commands() {
  name=$1 dir=$2
  shift 2
  if command -v hyperfine >/dev/null 2>&1; then
    (cd "$dir" && hyperfine -N --warmup 30 --runs "$RUNS" --style none --export-json "$work/$name.json" "$@" \
      >"$work/$name.out" 2>&1) || {
      cat "$work/$name.out" >&2
      return 1
    }
  else
    (cd "$dir" && python3 - "$RUNS" "$work/$name.json" "$@" <<'EOF'
import json, os, shlex, sys, time
runs, out, commands = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
results = []
for command in commands:
    argv = shlex.split(command)
    times = []
    for i in range(30 + runs):
        start = time.perf_counter()
        pid = os.posix_spawnp(argv[0], argv, os.environ)
        os.waitpid(pid, 0)
        if i >= 30:
            times.append(time.perf_counter() - start)
    results.append({"command": command, "times": times})
json.dump({"results": results}, open(out, "w"))
EOF
    )
  fi
}

report() {
  python3 - "$1" "$2" <<'EOF'
import json, sys
title, path = sys.argv[1], sys.argv[2]
results = json.load(open(path))["results"]
def quantile(times, q):
    s = sorted(times)
    return s[min(len(s) - 1, int(q * len(s)))]
def median(times):
    s = sorted(times)
    n = len(s)
    return s[n // 2] if n % 2 else (s[n // 2 - 1] + s[n // 2]) / 2
base = median(results[0]["times"])
print(title)
for r in results:
    m, p99 = median(r["times"]), quantile(r["times"], 0.99)
    print("  %-14s median %7.3f ms   p99 %7.3f ms   %5.2fx direct   %+7.3f ms"
          % (r["label"] if "label" in r else r["command"], m * 1e3, p99 * 1e3, m / base, (m - base) * 1e3))
EOF
}

# label <json> <label>...: names the rows by tool instead of by command line.
label() {
  file=$1
  shift
  python3 - "$file" "$@" <<'EOF'
import json, sys
path, labels = sys.argv[1], sys.argv[2:]
data = json.load(open(path))
for r, l in zip(data["results"], labels):
    r["label"] = l
json.dump(data, open(path, "w"))
EOF
}

# lirm adds its figures against its targets.
verdict() {
  python3 - "$1" "$2" <<'EOF'
import json, sys
path, target = sys.argv[1], float(sys.argv[2])
r = json.load(open(path))["results"]
med = lambda t: sorted(t)[len(t) // 2]
added = (med(r[1]["times"]) - med(r[0]["times"])) * 1e3
print("  lirm exec adds %.3f ms at the median (target <= %.1f ms): %s" % (added, target, "ok" if added <= target else "over"))
EOF
}

for kind in plain keyed; do
  if [ "$kind" = plain ]; then
    title="no secret (fakecli = /bin/true, 12 levels below the configuration)"
    via_lirm="$lirm exec fakecli --"
    target=1.5
  else
    title="one token from the keyring (fakecli = /bin/true, 12 levels below the configuration)"
    via_lirm="$lirm exec fakecli --account keyed --"
    target=2
  fi
  set -- "/bin/true" "$via_lirm"
  labels="direct lirm"
  time_commands "lirm-$kind" "$cwd_lirm" "$@"
  peers_cwd=$(below "$work/peers-$kind")
  set --
  peer_labels=""
  if [ -n "$mise" ]; then
    set -- "$@" "$mise exec -- fakecli"
    peer_labels="$peer_labels mise"
  fi
  if [ -n "$direnv" ]; then
    set -- "$@" "$direnv exec . fakecli"
    peer_labels="$peer_labels direnv"
  fi
  # The peers' rows are timed in their own folder, with a direct run of their own
  # first, and joined under the lirm table's direct run.
  if [ "$#" -gt 0 ]; then
    time_commands "peers-$kind" "$peers_cwd" "/bin/true" "$@"
    python3 - "$work/lirm-$kind.json" "$work/peers-$kind.json" <<'EOF'
import json, sys
main, extra = json.load(open(sys.argv[1])), json.load(open(sys.argv[2]))
main["results"] += extra["results"][1:]
json.dump(main, open(sys.argv[1], "w"))
EOF
  fi
  # shellcheck disable=SC2086 # one word per label
  label "$work/lirm-$kind.json" $labels $peer_labels
  report "$title, $RUNS runs each:" "$work/lirm-$kind.json"
  verdict "$work/lirm-$kind.json" "$target"
done
