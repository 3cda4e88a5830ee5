#!/usr/bin/env bash
# install.sh [PREFIX]: puts the built desktop host, its icon and its desktop entry under PREFIX
# (default ~/.local), where a Linux desktop finds applications. Run after `make build`.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=${1:-$HOME/.local}
id=pl.varnok.studio
for f in build/native/varnok build/web/var-nok-emblem-512.png build/web/var-nok-emblem-192.png; do
  [ -f "$f" ] || { echo "install: $f is missing; run make build first" >&2; exit 1; }
done
install -Dm755 build/native/varnok "$prefix/bin/varnok"
install -Dm644 build/web/var-nok-emblem-512.png "$prefix/share/icons/hicolor/512x512/apps/$id.png"
install -Dm644 build/web/var-nok-emblem-192.png "$prefix/share/icons/hicolor/192x192/apps/$id.png"
mkdir -p "$prefix/share/applications"
# Exec names the installed program by its absolute path: ~/.local/bin is not on every PATH.
bin=$(cd "$prefix/bin" && pwd)/varnok
# Desktop-entry quoting: \ " ` $ take a backslash inside the quotes, and that backslash is itself
# written doubled in the file; then the result is escaped once more for sed's replacement.
quoted=$(printf '%s' "$bin" | sed -e 's/[\\"`$]/\\\\&/g')
replacement=$(printf '%s' "$quoted" | sed -e 's/[\\&|]/\\&/g')
sed "s|@BIN@|$replacement|" native/host/desktop/$id.desktop.in > "$prefix/share/applications/$id.desktop"
chmod 644 "$prefix/share/applications/$id.desktop"
# Menus refresh on their own; these only speed it up where the tools exist.
command -v update-desktop-database >/dev/null && update-desktop-database -q "$prefix/share/applications" || true
command -v gtk-update-icon-cache >/dev/null && gtk-update-icon-cache -q -t "$prefix/share/icons/hicolor" 2>/dev/null || true
echo "install: VAR-NOK installed under $prefix"
