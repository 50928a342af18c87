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
# The git phase: a repository of 10,000 commits with 10 env files in nested folders, the scan
# against one plain stream of its history.
"$prog" --git-generate "$tree/git" "${ENVSCAN_COMMITS:-10000}"
"$prog" --git-compare "$tree/git" "${ENVSCAN_GIT_RUNS:-5}"
