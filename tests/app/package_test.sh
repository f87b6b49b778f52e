#!/usr/bin/env bash
# Builds the Debian package with cpack, checks what it declares, unpacks it into a temporary
# folder with dpkg-deb -x and runs the unpacked program's snapshot mode from there.
# Usage: package_test.sh <build folder>   (inside the private session's X server)
set -uo pipefail
build=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in cpack dpkg-deb dpkg-shlibdeps identify; do
  command -v "$tool" >/dev/null || fail "required tool '$tool' is missing (run scripts/setup.sh test)"
done
[ -n "${DISPLAY:-}" ] || fail "needs the private session's X server"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack -G DEB failed"; }
debs=("$work"/package/pocketwell_*.deb)
[ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || fail "expected one pocketwell .deb, found: ${debs[*]}"
deb=${debs[0]}

[ "$(dpkg-deb -f "$deb" Package)" = pocketwell ] || fail "package name"
depends=$(dpkg-deb -f "$deb" Depends)
# The libraries the program links, found by dpkg-shlibdeps, and the plugins it loads.
for package in libqt6widgets6 libqt6dbus6 libsecret-1-0 libssl3 libsimdjson libicu libxcb1 \
               libxcb-xfixes0 libxcb-keysyms1 qt6-qpa-plugins libqt6svg6; do
  grep -q -E "(^|, )$package[0-9]*( |,|$)" <<<"$depends" || fail "Depends lacks $package: $depends"
done

root=$work/root
dpkg-deb -x "$deb" "$root" || fail "dpkg-deb -x failed"
[ -x "$root/usr/bin/pocketwell" ] || fail "usr/bin/pocketwell missing from the package"
[ -f "$root/usr/share/applications/org.pocketwell.Pocketwell.desktop" ] || fail "desktop file missing"
[ -f "$root/usr/share/icons/hicolor/scalable/apps/org.pocketwell.Pocketwell.svg" ] || fail "icon missing"

# The unpacked program, started from there, photographs its own window.
(cd "$work" && "$root/usr/bin/pocketwell" --snapshot shot.png >"$work/out" 2>"$work/err")
status=$?
[ $status = 0 ] || fail "unpacked snapshot run exited $status: $(cat "$work/err")"
[ "$(cat "$work/out")" = "Own-window snapshot saved" ] || fail "stdout was: $(cat "$work/out")"
size=$(identify -format '%m %wx%h' "$work/shot.png") || fail "no readable picture"
[ "$size" = "PNG 980x680" ] || fail "picture is '$size', expected a 980x680 PNG"
echo "package: all checks passed"
