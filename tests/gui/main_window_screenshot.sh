#!/usr/bin/env bash
# Renders the desktop program on a real X server (Xvfb) against the simulator and saves what
# the shop owner sees: main_window_qr.png (the code waiting for the scan) and main_window.png
# (after the login). Fails when the code on the screen does not decode to the login address
# of the code the simulator issued, or when the program does not log in and exit cleanly.
# usage: main_window_screenshot.sh QINGHE QINGHE_SIM OUTPUT_DIR
set -euo pipefail
qinghe=$1 sim=$2 out=$3
mkdir -p "$out"
work=$(mktemp -d)
pids=()
source "$(dirname "$0")/../../scripts/mariadb-throwaway.sh"
cleanup() {
    "$sim" shutdown --dir "$work/sim" >/dev/null 2>&1 || true
    mariadb_stop
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Waits up to 20 s for the file $1 to hold the text $2.
await() {
    for _ in $(seq 200); do
        grep -q "$2" "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "no \"$2\" in $1:" >&2
    cat "$1" >&2 || true
    exit 1
}

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
await "$work/display" '[0-9]'
export DISPLAY=":$(head -n1 "$work/display")" QT_QPA_PLATFORM=xcb QINGHE_DATA_DIR=

# The program refuses to run without its statistics server.
mariadb_start "$work/mariadb" "$(dirname "$out")/mariadb-template"
"$sim" serve --dir "$work/sim" --login-hold 1 --sync-hold 1 --quiet "${MARIADB_SIM_ARGS[@]}" \
    >"$work/sim.out" &
pids+=($!)
await "$work/sim.out" '^ready'

"$qinghe" --endpoints "$work/sim/endpoints.ini" --data-dir "$work/data" 2>"$work/qinghe.err" &
qinghe_pid=$!
pids+=($qinghe_pid)
await "$work/data/qinghe.log" 'QR code shown'
sleep 1 # let the window paint
import -window root "$out/main_window_qr.png"
uuid=$("$sim" state --dir "$work/sim" | sed -nE 's/.*"uuid": *"([^"]*)".*/\1/p')
decoded=$(ZXingReader "$out/main_window_qr.png" 2>&1 || true)
if ! grep -q "login.weixin.qq.com/l/$uuid" <<<"$decoded"; then
    echo "the screenshot's code is not the login address of $uuid: $decoded" >&2
    exit 1
fi

"$sim" scan --dir "$work/sim" >/dev/null
await "$work/data/qinghe.log" 'scanned'
"$sim" confirm --dir "$work/sim" >/dev/null
await "$work/data/qinghe.log" 'logged in'
await "$work/data/qinghe.log" 'statistics: start counted'
sleep 1
import -window root "$out/main_window.png"

kill -TERM "$qinghe_pid"
code=0
wait "$qinghe_pid" || code=$?
if [ "$code" -ne 0 ]; then
    echo "qinghe ended with $code" >&2
    cat "$work/qinghe.err" >&2
    exit 1
fi
await "$work/data/qinghe.log" 'logged out'
echo "screenshots in $out"
