#!/usr/bin/env bash
# scripts/install.sh into a scratch prefix whose path needs quoting: program, icons and a valid
# desktop entry named VAR-NOK whose Exec runs the installed program.
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
prefix=$(mktemp -d)/'my "apps" $HOME'
trap 'rm -rf "$(dirname "$prefix")"' EXIT
bash "$root/scripts/install.sh" "$prefix" >/dev/null
entry="$prefix/share/applications/pl.varnok.studio.desktop"
fail() { echo "install test: $*" >&2; exit 1; }
[ -x "$prefix/bin/varnok" ] || fail "program missing"
cmp -s "$prefix/bin/varnok" "$root/build/native/varnok" || fail "program differs from the build"
for size in 192 512; do
  [ -s "$prefix/share/icons/hicolor/${size}x${size}/apps/pl.varnok.studio.png" ] || fail "icon $size missing"
done
desktop-file-validate "$entry" || fail "desktop entry invalid"
grep -qx 'Name=VAR-NOK' "$entry" || fail "name is not VAR-NOK"
grep -qx 'Icon=pl.varnok.studio' "$entry" || fail "icon name wrong"
# Unquote Exec the way launchers do (string escapes, then the quoting rules) and compare.
exec_line=$(sed -n 's/^Exec=//p' "$entry")
unquoted=$(python3 - "$exec_line" <<'PY'
import sys
value = sys.argv[1].replace("\\\\", "\\")  # string escape first: \\ is one backslash
assert value.startswith('"'), value
out, i = "", 1
while value[i] != '"':
    if value[i] == "\\" and value[i + 1] in '"`$\\':
        i += 1
    out += value[i]
    i += 1
print(out)
PY
)
[ "$unquoted" = "$prefix/bin/varnok" ] || fail "Exec names '$unquoted'"
