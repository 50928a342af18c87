#!/bin/sh
# Installs the tools the side-by-side benchmark compares Lirm with, for the bench
# only: mise from npm into <build folder>/peers (never globally), direnv and
# hyperfine from Debian when missing. A peer that cannot be installed (no network,
# no sudo) is reported and left out; this script still ends with 0.
# Prints nothing else on standard output but the mise path, when one is usable.
# Usage: setup-peers.sh <build folder>
set -u
BUILD="${1:-build/release}"
mkdir -p "$BUILD"
BUILD=$(cd "$BUILD" && pwd)
peers="$BUILD/peers"

say() {
  echo "setup-peers: $*" >&2
}

as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo -n "$@"
  else
    return 1
  fi
}

missing=""
for tool in direnv hyperfine; do
  command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
done
if [ -n "$missing" ]; then
  # shellcheck disable=SC2086 # one word per package
  if ! as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q $missing >"$BUILD/peers-apt.log" 2>&1; then
    as_root apt-get update -q >>"$BUILD/peers-apt.log" 2>&1 &&
      as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q $missing >>"$BUILD/peers-apt.log" 2>&1 ||
      say "could not install$missing (see $BUILD/peers-apt.log); going on without"
  fi
fi

mise="$peers/node_modules/.bin/mise"
if [ ! -x "$mise" ]; then
  if command -v npm >/dev/null 2>&1; then
    mkdir -p "$peers"
    npm install --prefix "$peers" --no-audit --no-fund --silent @jdxcode/mise >"$BUILD/peers-npm.log" 2>&1 ||
      say "could not install mise from npm (see $BUILD/peers-npm.log); going on without"
  else
    say "npm is missing, so mise is left out"
  fi
fi
if [ -x "$mise" ] && "$mise" --version >/dev/null 2>&1; then
  echo "$mise"
elif [ -e "$mise" ]; then
  say "mise was installed but does not run here; going on without"
fi
exit 0
