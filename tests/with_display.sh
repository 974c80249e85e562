#!/bin/sh
# Runs a command on a virtual display of its own. Xvfb picks a free display number
# itself and reports it (-displayfd), so that tests started side by side never race
# for one as `xvfb-run -a` can.
# Usage: with_display.sh WIDTHxHEIGHTxDEPTH COMMAND ARGS...
set -eu
screen=$1
shift
dir=$(mktemp -d "${TMPDIR:-/tmp}/tavo_display.XXXXXX")
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -rf "$dir"' EXIT
tries=0
while [ ! -s "$dir/display" ]; do
  if ! kill -0 "$xvfb" 2>/dev/null || [ $tries -ge 200 ]; then
    echo "with_display: Xvfb did not start" >&2
    cat "$dir/xvfb.log" >&2
    exit 1
  fi
  tries=$((tries + 1))
  sleep 0.05
done
DISPLAY=:$(cat "$dir/display")
export DISPLAY
unset XAUTHORITY
status=0
"$@" || status=$?
exit $status
