#!/usr/bin/env bash
# The Debian package as a user gets it: build the .deb, inspect its files,
# dependencies, desktop entry and metainfo, run lintian, install it with apt, start the
# installed desk on the current display with a private home, check its window
# and its LAN line, then remove the package again.
#
# Needs root (apt); otherwise it says so and skips. Runs under one machine-
# wide lock, since other checkouts may install the same package meanwhile.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: the package test installs with apt and needs root"
  exit 0
fi
if [ -z "${DISPLAY:-}" ]; then
  echo "FAIL: no display (run it through scripts/test-all.sh)" >&2
  exit 1
fi

fail() { echo "FAIL: $*" >&2; exit 1; }

deb=$(./scripts/build-deb.sh | tail -n 1)
deb=$(realpath "$deb")
echo "package: $deb"

work=$(mktemp -d /tmp/vantlap-deb-test.XXXXXX)
desk_pid=""
cleanup() {
  if [ -n "$desk_pid" ]; then kill "$desk_pid" 2>/dev/null || true; wait "$desk_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# --- contents -------------------------------------------------------------
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/files"
for f in /usr/bin/vantlap \
         /usr/share/applications/com.skyvell.vantlap.desktop \
         /usr/share/metainfo/com.skyvell.vantlap.metainfo.xml \
         /usr/share/icons/hicolor/scalable/apps/com.skyvell.vantlap.svg \
         /usr/share/icons/hicolor/48x48/apps/com.skyvell.vantlap.png \
         /usr/share/icons/hicolor/256x256/apps/com.skyvell.vantlap.png \
         /usr/share/doc/vantlap/copyright \
         /usr/share/doc/vantlap/changelog.gz \
         /usr/share/man/man1/vantlap.1.gz; do
  grep -qx "$f" "$work/files" || fail "missing in package: $f"
done
if grep -v '^/usr/' "$work/files" | grep -q .; then fail "files outside /usr: $(grep -v '^/usr/' "$work/files")"; fi

version=$(sed -n 's/^project(vantlap VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ "$(dpkg-deb -f "$deb" Package)" = vantlap ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"
[ "$(dpkg-deb -f "$deb" Architecture)" = amd64 ] || fail "architecture"
depends=$(dpkg-deb -f "$deb" Depends)
for d in fonts-noto-cjk libwebkit2gtk-4.1-0 libgtk-3-0 libcurl4 libsqlite3-0 libssl3 libc6; do
  grep -q "\b$d\b" <<<"$depends" || fail "Depends lacks $d: $depends"
done

# Debian's own checks: no error and no warning.
if ! lintian --fail-on error,warning --display-level '>=warning' "$deb" >"$work/lintian.log" 2>&1; then
  cat "$work/lintian.log"
  fail "lintian"
fi
grep '^[EW]: ' "$work/lintian.log" && fail "lintian reports the above"

mkdir "$work/root"
dpkg-deb -x "$deb" "$work/root"
# The changelog's latest entry is this version; the manual page names the options.
zcat "$work/root/usr/share/doc/vantlap/changelog.gz" | head -n 1 | grep -q "^vantlap ($version) " ||
  fail "changelog does not start with $version"
man_text=$(MANWIDTH=100 man -l "$work/root/usr/share/man/man1/vantlap.1.gz" 2>&1)
for word in --lan-port LOCALAPPDATA XDG_DATA_HOME VANTLAP_UPDATE_ENDPOINT vantlap.db; do
  grep -q -- "$word" <<<"$man_text" || fail "the manual page does not mention $word"
done
# The UI document inside the program: the bundled script and style sheet
# with their maps, and no module served on its own.
gresource list "$work/root/usr/bin/vantlap" >"$work/resources"
for r in /vantlap/ui/index.html /vantlap/ui/app.js /vantlap/ui/app.js.map /vantlap/ui/app.css /vantlap/ui/app.css.map; do
  grep -qx "$r" "$work/resources" || fail "the program lacks $r"
done
if grep -q '^/vantlap/ui/.*/.*\.js$\|^/vantlap/ui/main\.js$' "$work/resources"; then
  fail "the program serves modules outside the bundle: $(grep '\.js$' "$work/resources" | head -n 3)"
fi
desktop="$work/root/usr/share/applications/com.skyvell.vantlap.desktop"
desktop-file-validate "$desktop" || fail "desktop entry does not validate"
grep -qx 'StartupWMClass=vantlap' "$desktop" || fail "StartupWMClass"
grep -qx 'Icon=com.skyvell.vantlap' "$desktop" || fail "Icon"
grep -q '^Name\[zh_CN\]=' "$desktop" || fail "Chinese name"
if command -v appstreamcli >/dev/null 2>&1; then
  appstreamcli validate --no-net "$work/root/usr/share/metainfo/com.skyvell.vantlap.metainfo.xml" >/dev/null ||
    fail "metainfo does not validate"
fi
grep -q "release version=\"$version\"" "$work/root/usr/share/metainfo/com.skyvell.vantlap.metainfo.xml" ||
  fail "metainfo release is not $version"

# --- install, start, remove (one checkout at a time) ----------------------
exec 9>/tmp/vantlap-package-test.lock
flock -w 600 9 || fail "another package test held the lock for 10 minutes"

was_installed=0
dpkg-query -W -f='${Status}' vantlap 2>/dev/null | grep -q "install ok installed" && was_installed=1
export DEBIAN_FRONTEND=noninteractive
# Waits for a dpkg lock held by someone else rather than failing at once.
apt_get() { apt-get -q -y -o DPkg::Lock::Timeout=300 "$@"; }
apt_get install --no-install-recommends "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get install"; }
remove_package() {
  if [ "$was_installed" = 0 ]; then
    apt_get remove vantlap >"$work/apt-remove.log" 2>&1 || { cat "$work/apt-remove.log"; echo "FAIL: apt-get remove" >&2; }
  fi
}
trap 'cleanup_all' EXIT
cleanup_all() {
  if [ -n "$desk_pid" ]; then kill "$desk_pid" 2>/dev/null || true; wait "$desk_pid" 2>/dev/null || true; desk_pid=""; fi
  remove_package
  cleanup
}

[ -x /usr/bin/vantlap ] || fail "/usr/bin/vantlap not installed"
[ -f /usr/share/applications/com.skyvell.vantlap.desktop ] || fail "desktop entry not installed"

home="$work/home"
mkdir -p "$home/runtime" && chmod 700 "$home/runtime"
env HOME="$home" LOCALAPPDATA="$home/local" XDG_DATA_HOME="$home/share" XDG_CONFIG_HOME="$home/config" \
    XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime" GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 \
    VANTLAP_UPDATE_ENDPOINT=http://127.0.0.1:9/latest.json \
    /usr/bin/vantlap >"$work/desk.out" 2>"$work/desk.err" &
desk_pid=$!

window=""
for _ in $(seq 1 150); do
  window=$(xdotool search --onlyvisible --pid "$desk_pid" --name '^Skyvell - Vantlap' 2>/dev/null | head -n 1 || true)
  [ -n "$window" ] && grep -q '局域网终端服务已启动，端口 [0-9]' "$work/desk.out" && grep -q '界面已就绪 [0-9]' "$work/desk.out" && break
  kill -0 "$desk_pid" 2>/dev/null || { cat "$work/desk.err"; fail "the installed desk ended on its own"; }
  sleep 0.2
done
[ -n "$window" ] || { cat "$work/desk.err"; fail "no window of the installed desk"; }
grep -q '局域网终端服务已启动，端口 [0-9]' "$work/desk.out" || { cat "$work/desk.out"; fail "no LAN line"; }
grep -q '界面已就绪 [0-9]' "$work/desk.out" || { cat "$work/desk.out"; fail "the installed desk's UI never became ready"; }
title=$(xdotool getwindowname "$window")
[ "$title" = "Skyvell - Vantlap · Vantlap" ] || fail "window title: $title"
# Whole outputs first: grep -q ending early would break xprop's pipe.
wm_class=$(xprop -id "$window" WM_CLASS)
grep -q '"vantlap"' <<<"$wm_class" || fail "window class: $wm_class"
icons=$(xprop -id "$window" _NET_WM_ICON)
grep -q 'Icon (16 x 16)' <<<"$icons" || fail "the window has no icon set"
grep -q 'Icon (128 x 128)' <<<"$icons" || fail "the window's icon set lacks 128 x 128"
echo "installed desk: window $window \"$title\", $(grep -o '端口 [0-9]*' "$work/desk.out")"

kill "$desk_pid"
wait "$desk_pid" 2>/dev/null || true
desk_pid=""
echo "package test passed"
