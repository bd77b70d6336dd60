#!/usr/bin/env bash
# Runs a command on a private Xvfb: with-xvfb.sh WIDTHxHEIGHT DPI command...
set -euo pipefail
screen=$1 dpi=$2
shift 2
fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 "${screen}x24" -dpi "$dpi" -nolisten tcp -noreset 3>"$fifo" 2>/dev/null &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null; rm -f "$fifo"' EXIT
read -r -t 10 display < "$fifo"
export DISPLAY=":$display" QT_QPA_PLATFORM=xcb
"$@"
