#!/bin/sh
# Installs the npm readers of package-lock.json into <root>/node_modules: the exact
# versions of the lock, checked against its integrity hashes, with no install script run,
# and npm's cache kept inside <root>. Does nothing when they are in place already. Without
# npm it says so and succeeds: the comparison then reports those readers as skipped.
#   install-readers.sh <folder of package.json> <root>
set -eu
src=$1
root=$2
if ! command -v npm >/dev/null 2>&1; then
  echo "npm is not installed: the npm dotenv readers will be skipped"
  exit 0
fi
mkdir -p "$root"
if [ -f "$root/node_modules/.package-lock.json" ] &&
  cmp -s "$src/package.json" "$root/package.json" &&
  cmp -s "$src/package-lock.json" "$root/package-lock.json"; then
  echo "npm readers already installed in $root"
  exit 0
fi
cp "$src/package.json" "$src/package-lock.json" "$root/"
cd "$root"
npm_config_cache="$root/npm-cache" npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
echo "npm readers installed in $root"
