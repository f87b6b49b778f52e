#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks what a desktop needs to find the program.
# Usage: install_test.sh <build folder>
set -uo pipefail
build=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v desktop-file-validate >/dev/null || fail "desktop-file-validate is missing (run scripts/setup.sh test)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install failed"
[ -x "$prefix/bin/pocketwell" ] || fail "bin/pocketwell missing or not executable"
icon=$prefix/share/icons/hicolor/scalable/apps/org.pocketwell.Pocketwell.svg
grep -q '<svg' "$icon" 2>/dev/null || fail "icon missing or not an SVG: $icon"
desktop=$prefix/share/applications/org.pocketwell.Pocketwell.desktop
[ -f "$desktop" ] || fail "desktop file missing"

[ "$(head -1 "$desktop")" = "[Desktop Entry]" ] || fail "desktop file does not start with its group"
desktop-file-validate "$desktop" || fail "desktop-file-validate refuses the desktop file"
for line in "Type=Application" "Exec=$prefix/bin/pocketwell" "Icon=org.pocketwell.Pocketwell" \
            "Categories=Utility;" "Name=Pocketwell" "Name[zh_CN]=存芥" \
            "StartupWMClass=Pocketwell" "Terminal=false" \
            "X-KDE-Wayland-Interfaces=org_kde_plasma_window_management"; do
  [ "$(grep -c -x -F "$line" "$desktop")" = 1 ] || fail "desktop file lacks exactly one '$line'"
done
# Every line is a group header, a comment, or key=value with a known key shape.
if grep -v -E '^(\[Desktop Entry\]|#.*|[A-Za-z0-9-]+(\[[A-Za-z_@]+\])?=.*)$' "$desktop"; then
  fail "malformed desktop file lines above"
fi
extension=$prefix/share/gnome-shell/extensions/pocketwell@pocketwell.org
for file in metadata.json extension.js bridge.js schemas/gschemas.compiled; do
  [ -s "$extension/$file" ] || fail "GNOME Shell extension lacks $file"
done
grep -q '"uuid": "pocketwell@pocketwell.org"' "$extension/metadata.json" ||
  fail "GNOME Shell extension metadata names another uuid"
# The Exec line names the program in the prefix given to the install command, quoted and
# escaped as the Desktop Entry Specification asks when the path holds reserved characters; a
# staged install (DESTDIR) names the final path, not the staging folder.
odd=$work/'my "apps" $HOME'
cmake --install "$build" --prefix "$odd" >/dev/null || fail "cmake --install into '$odd' failed"
odd_desktop=$odd/share/applications/org.pocketwell.Pocketwell.desktop
desktop-file-validate "$odd_desktop" || fail "desktop-file-validate refuses the quoted Exec"
escaped=$(printf '%s' "$odd/bin/pocketwell" | sed -e 's/[\\"`$]/\\\\&/g')
[ "$(grep '^Exec=' "$odd_desktop")" = "Exec=\"$escaped\"" ] ||
  fail "quoted Exec line is $(grep '^Exec=' "$odd_desktop")"
DESTDIR=$work/stage cmake --install "$build" --prefix /opt/pocketwell >/dev/null ||
  fail "staged install failed"
[ "$(grep '^Exec=' "$work/stage/opt/pocketwell/share/applications/org.pocketwell.Pocketwell.desktop")" = \
  "Exec=/opt/pocketwell/bin/pocketwell" ] || fail "a staged install names the staging folder"
echo "install layout: all checks passed"
