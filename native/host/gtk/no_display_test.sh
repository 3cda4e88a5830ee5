#!/usr/bin/env bash
# Without any display the host must fail with its start-up report and a non-zero status.
set -uo pipefail
err=$(env -u DISPLAY -u WAYLAND_DISPLAY -u GDK_BACKEND NO_AT_BRIDGE=1 "$1" 2>&1 >/dev/null)
status=$?
echo "$err"
if [ "$status" -eq 0 ]; then echo "exit status 0"; exit 1; fi
case "$err" in
  "VAR-NOK could not start"*) exit 0 ;;
  *) echo "stderr does not start with the report"; exit 1 ;;
esac
