#!/bin/sh
# Start-up of lirm-app, headless, in a throw-away home:
#   first log line  from the start of the process to its launch line in lirm.log;
#   ready           to the main loop answering: a SIGTERM sent at the first log
#                   line is only handled once the loop runs, so the time to its
#                   "Quit requested" line bounds the start-up from above;
#   idle memory     resident size 2 s after the start, while doing nothing.
# Targets: ready <= 300 ms, idle memory <= 60 MB. Usage: AppStartBench.sh <build folder>
set -eu
BUILD="${1:-build/release}"
APP="$BUILD/bin/lirm-app"
RUNS="${RUNS:-7}"
if [ ! -x "$APP" ]; then
    echo "no $APP: build the application first"
    exit 1
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT INT TERM

now_ms() {
    echo $(($(date +%s%N) / 1000000))
}

# Waits until the file holds the text; prints the time (ms since the epoch) it was seen.
wait_for() {
    file=$1 text=$2 limit=$(($(now_ms) + 20000))
    while [ "$(now_ms)" -lt "$limit" ]; do
        if [ -f "$file" ] && grep -qF -- "$text" "$file"; then
            now_ms
            return 0
        fi
        sleep 0.002
    done
    echo "timed out waiting for \"$text\" in $file" >&2
    return 1
}

start_app() {
    home=$1
    mkdir -p "$home/run"
    chmod 700 "$home/run"
    env -i PATH=/usr/bin:/bin HOME="$home" XDG_DATA_HOME="$home/.local/share" \
        XDG_STATE_HOME="$home/.local/state" XDG_CONFIG_HOME="$home/.config" \
        XDG_RUNTIME_DIR="$home/run" LIRM_HOME="$home/support" QT_QPA_PLATFORM=offscreen \
        "$APP" --background >"$home/output.txt" 2>&1 &
    echo $!
}

median() {
    sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print "?"; else print v[int((NR + 1) / 2)] }'
}

: >"$scratch/first"
: >"$scratch/ready"
i=0
while [ "$i" -lt "$RUNS" ]; do
    i=$((i + 1))
    home="$scratch/run$i"
    mkdir -p "$home"
    log="$home/support/Logs/lirm.log"
    began=$(now_ms)
    pid=$(start_app "$home")
    first=$(wait_for "$log" "Launch pid")
    kill -TERM "$pid"
    ready=$(wait_for "$log" "Quit requested")
    wait "$pid" || true
    echo $((first - began)) >>"$scratch/first"
    echo $((ready - began)) >>"$scratch/ready"
done

home="$scratch/idle"
mkdir -p "$home"
pid=$(start_app "$home")
wait_for "$home/support/Logs/lirm.log" "Launch pid" >/dev/null
sleep 2
rss_kb=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")
kill -TERM "$pid"
wait "$pid" || true

first=$(median <"$scratch/first")
ready=$(median <"$scratch/ready")
rss_mb=$(((rss_kb + 512) / 1024))
verdict() {
    if [ "$1" -le "$2" ]; then echo "within"; else echo "OVER"; fi
}
echo "lirm-app start, headless, median of $RUNS runs"
printf '  %-18s %6s ms\n' "first log line" "$first"
printf '  %-18s %6s ms   (target <= 300 ms: %s)\n' "ready" "$ready" "$(verdict "$ready" 300)"
printf '  %-18s %6s MB   (target <= 60 MB: %s)\n' "idle memory" "$rss_mb" "$(verdict "$rss_mb" 60)"
