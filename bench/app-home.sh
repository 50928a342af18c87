# Sourced by the benchmarks that time the real application (not run by itself).
# Before sourcing set: bench_name (for the messages), app and lirm (the executables).
#   require_built <file>...  each must be an executable of the build
#   enter_home               a home of its own in a temporary folder ($work), where
#                            everything the application and the helper read lives;
#                            the application ends and the folder goes on exit
#   start_app                the application started there in the background,
#                            waited for until the helper reaches it

require_built() {
  for f in "$@"; do
    if [ ! -x "$f" ]; then
      echo "$bench_name: $f is missing; build the application, the helper and the benchmarks first" >&2
      exit 1
    fi
  done
}

cleanup() {
  if [ -n "$app_pid" ]; then
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}

enter_home() {
  work=$(mktemp -d)
  app_pid=""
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
