#!/bin/sh
# Runs one end-to-end test script in its own D-Bus session on its own virtual display.
# The accessibility bus keeps its socket under XDG_RUNTIME_DIR (else in ~/.cache, one
# for all): each run gets a directory of its own, so that tests run side by side.
# Usage: run_e2e.sh PYTHON SCRIPT ARGS...  (E2E_SCREEN: the display, 1280x1024x24 unless set)
set -eu
runtime=$(mktemp -d "${TMPDIR:-/tmp}/tavo_e2e_runtime.XXXXXX")
chmod 700 "$runtime"
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR="$runtime"
export GTK_MODULES=gail:atk-bridge NO_AT_BRIDGE=0 PYTHONDONTWRITEBYTECODE=1
# dogtail writes its own log files under $HOME; keep them with this run.
export HOME="$runtime"
# The session bus starts the accessibility services, which synthesise pointer clicks
# (dogtail's click): they need the virtual display, which the bus did not have yet.
dbus-run-session -- "$(dirname "$0")/../with_display.sh" "${E2E_SCREEN:-1280x1024x24}" \
  sh -c 'dbus-update-activation-environment DISPLAY && exec "$@"' sh "$@"
