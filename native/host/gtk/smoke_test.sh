#!/usr/bin/env bash
# Runs varnok-smoke on a private Xvfb display. Works headless, as root, with no D-Bus session: the
# accessibility bridge is switched off and WebKit draws without GPU compositing.
set -uo pipefail
smoke=$1
shot=$2
shift 2
mkdir -p "$(dirname "$shot")"
export NO_AT_BRIDGE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1 GDK_BACKEND=x11
unset WAYLAND_DISPLAY
# A private runtime folder: WebKit puts its sockets there and root may have none.
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR=$runtime
exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" "$smoke" "$shot" "$@"
