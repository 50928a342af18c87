# Sourced by the benchmarks that time the helper's road (not run by itself).
# Before sourcing set: bench_name (for the messages), BUILD (absolute) and, for the
# application, app and lirm (the executables).
#   require_built <file>...  each must be an executable of the build
#   enter_home               a home of its own in a temporary folder ($work), where
#                            everything the application and the helper read lives;
#                            what was started ends and the folder goes on exit
#   start_app                the application started there in the background,
#                            waited for until the helper reaches it
#   seed_world               the store of bench_ExecLoad --seed and its token in the
#                            keyring; $deep is the folder 12 levels down, where
#                            fakecli is bound to an account without a secret
#   check_accounts           both accounts reach fakecli through `lirm exec`
#   cli_is_true              fakecli is /bin/true on PATH from then on, so that the
#                            figures time the road and not the CLI
#   start_floor              bench_CannedPlanServer on a support folder of its own
#                            ($floor_support), answering every plan at once; $floor
#                            is bench_HelperFloor's exchange with it over /bin/true
#   time_commands <name> <cwd> <runs> <command>...
#                            each command <runs> times (hyperfine without a shell,
#                            else a timer in Python); JSON to $work/<name>.json
#   stats <json>...          one line per command of the files (rounds of the same
#                            commands, pooled): its median and 99th percentile in ms,
#                            then the median over the rounds of what its round's
#                            median adds to the first command's (so that a change of
#                            the machine's load between rounds cancels out)
#   expect_verdicts <name>...  verdicts this run owes; any not given by the end
#                            is printed as "not measured"
#   verdict <name> <text> <met|over|not measured>
#                            prints one, as run-bench gathers them

require_built() {
  for f in "$@"; do
    if [ ! -x "$f" ]; then
      echo "$bench_name: $f is missing; build the application, the helper and the benchmarks first" >&2
      exit 1
    fi
  done
}

owed=""

expect_verdicts() {
  owed="$owed $*"
}

verdict() {
  echo "verdict $1: $2: $3"
  rest=""
  for v in $owed; do
    [ "$v" = "$1" ] || rest="$rest $v"
  done
  owed=$rest
}

stop_pid() {
  if [ -n "$1" ]; then
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
  fi
}

cleanup() {
  # A step that failed leaves its verdicts unmeasured, never met.
  for v in $owed; do
    echo "verdict $v: not measured"
  done
  owed=""
  stop_pid "$app_pid"
  stop_pid "$floor_pid"
  rm -rf "$work"
}

enter_home() {
  work=$(mktemp -d)
  app_pid=""
  floor_pid=""
  trap cleanup EXIT
  trap 'exit 1' INT TERM
  export HOME="$work/home"
  export LIRM_HOME="$work/support"
  export XDG_DATA_HOME="$HOME/.local/share" XDG_STATE_HOME="$HOME/.local/state" XDG_CONFIG_HOME="$HOME/.config"
  export XDG_RUNTIME_DIR="$work/run"
  export QT_QPA_PLATFORM=offscreen
  export LIRM_APP="$work/no-app"
  unset LIRM_AI LIRM_SESSION LIRM_BYPASS 2>/dev/null || true
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
}

start_app() {
  "$app" --background >"$work/app.out" 2>&1 &
  app_pid=$!
  i=0
  until "$lirm" status >/dev/null 2>&1; do
    i=$((i + 1))
    if [ "$i" -gt 500 ]; then
      echo "$bench_name: the application did not start" >&2
      cat "$work/app.out" >&2
      exit 1
    fi
    sleep 0.02
  done
}

seed_world() {
  deep=$("$BUILD/bench/bench_ExecLoad" --seed "$LIRM_HOME" "$HOME/projects")
}

check_accounts() {
  (cd "$deep" && PATH="$repo/tests/fixtures:$PATH" "$lirm" exec fakecli --) | grep -q "^CONFIG_0=.*acc-fakecli-nokey$" || {
    echo "$bench_name: the bound account did not reach the command" >&2
    exit 1
  }
  (cd "$deep" && PATH="$repo/tests/fixtures:$PATH" "$lirm" exec fakecli --account keyed --) | grep -q "^FAKE_TOKEN=bench-" || {
    echo "$bench_name: the keyring token did not reach the command" >&2
    exit 1
  }
}

cli_is_true() {
  mkdir -p "$work/cli"
  ln -sf /bin/true "$work/cli/fakecli"
  export PATH="$work/cli:$PATH"
}

start_floor() {
  floor_support="$work/floor"
  mkdir -p "$floor_support"
  chmod 700 "$floor_support"
  "$BUILD/bench/bench_CannedPlanServer" --serve "$floor_support" &
  floor_pid=$!
  i=0
  while [ ! -S "$floor_support/lirm.sock" ]; do
    i=$((i + 1))
    if [ "$i" -gt 500 ]; then
      echo "$bench_name: the canned-plan server did not start" >&2
      exit 1
    fi
    sleep 0.01
  done
  floor="$BUILD/bench/bench_HelperFloor --run $floor_support /bin/true"
}

time_commands() {
  name=$1 dir=$2 runs=$3
  shift 3
  if command -v hyperfine >/dev/null 2>&1; then
    (cd "$dir" && hyperfine -N --warmup 20 --runs "$runs" --style none --export-json "$work/$name.json" "$@" \
      >"$work/$name.out" 2>&1) || {
      cat "$work/$name.out" >&2
      return 1
    }
  else
    (cd "$dir" && python3 - "$runs" "$work/$name.json" "$@" <<'EOF'
import json, os, shlex, sys, time
runs, out, commands = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
results = []
for command in commands:
    argv = shlex.split(command)
    times = []
    for i in range(20 + runs):
        start = time.perf_counter()
        pid = os.posix_spawnp(argv[0], argv, os.environ)
        _, status = os.waitpid(pid, 0)
        if status != 0:
            sys.exit("%s failed" % command)
        if i >= 20:
            times.append(time.perf_counter() - start)
    results.append({"command": command, "times": times})
json.dump({"results": results}, open(out, "w"))
EOF
    )
  fi
}

stats() {
  python3 - "$@" <<'EOF'
import json, sys
def median(times):
    s = sorted(times)
    n = len(s)
    return s[n // 2] if n % 2 else (s[n // 2 - 1] + s[n // 2]) / 2
pooled, added = [], []
for path in sys.argv[1:]:
    results = json.load(open(path))["results"]
    base = median(results[0]["times"])
    for i, r in enumerate(results):
        if i == len(pooled):
            pooled.append([])
            added.append([])
        pooled[i] += r["times"]
        added[i].append(median(r["times"]) - base)
for times, more in zip(pooled, added):
    s = sorted(times)
    print("%.4f %.4f %.4f" % (median(s) * 1e3, s[min(len(s) - 1, int(0.99 * len(s)))] * 1e3, median(more) * 1e3))
EOF
}
