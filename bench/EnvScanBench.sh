#!/bin/sh
# The env folder scan against find with the same pruning, over a generated tree of 200,000
# entries with node_modules-style folders. $1 is the build folder.
set -eu
BUILD="${1:-build/release}"
prog="$BUILD/bench/bench_EnvScanBench"
[ -x "$prog" ] || { echo "missing $prog"; exit 1; }
tree=$(mktemp -d "${TMPDIR:-/tmp}/lirm-envscan-bench-XXXXXX")
trap 'rm -rf "$tree"' EXIT INT TERM
"$prog" --generate "$tree/root" 200000
"$prog" --compare "$tree/root" "${ENVSCAN_RUNS:-11}"
