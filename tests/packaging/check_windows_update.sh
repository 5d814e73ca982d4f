#!/usr/bin/env bash
# Usage: check_windows_update.sh BUILD_DIR WINE CREDENTIAL_PROBE
# The in-place update under Wine, driven from outside as a person would (keyboard and pointer on
# the X display; Wine has no accessibility bridge): the installer of the build's version N is
# installed in a Wine prefix of its own and the program started signed in; the development
# console serves a signed N+1 made by scripts/dev-release (the build's files with an agent
# library that reports N+1, packaged as the installer of N+1).
#   1. A tampered N+1 (one byte of the installer changed after signing): "立即更新" is chosen in
#      the update dialog, the download is refused, nothing is left behind and N keeps running.
#   2. The genuine N+1: chosen the same way, the program quits, N+1 is installed over it and
#      started, reports the update and cleans up.
# Keeps screenshots as BUILD_DIR/windows-update-*.png.
set -euo pipefail
build=$1 wine=$2 probe=$3
src=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=tests/packaging/wine_prefix.sh
. "$src/tests/packaging/wine_prefix.sh"
[ -n "${DISPLAY:-}" ] || { echo "SKIPPED: no X display (scripts/test-windows starts Xvfb)"; exit 0; }

# The program talks to the console and download server it was built with, 127.0.0.1:8787. A
# network of its own (only loopback) keeps that port from whatever else runs on this machine.
own_loopback_network "$@"
port=$(sed -n 's|^TARVIK_DOWNLOAD_URL:[A-Z]*=http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$build/CMakeCache.txt")
[ -n "$port" ] || { echo "FAIL: the build's download URL is not on 127.0.0.1"; exit 1; }
if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  echo "FAIL: something already listens on port $port, the build's download server"; exit 1
fi
started=$(date +%s)

work=$(mktemp -d -t tarvik-update.XXXXXX)
pids=()
finish() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  WINEPREFIX=$work/prefix "${wineserver:-wineserver}" -k 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT
fail() {
  echo "FAIL: $*"
  import -window root "$build/windows-update-failed.png" 2>/dev/null || true
  xwininfo -root -children 2>/dev/null | grep '"' || true
  for f in "$work"/*.log; do [ -f "$f" ] && { echo "--- $(basename "$f")"; tail -n 20 "$f"; }; done
  exit 1
}
# Waits up to $1 half-seconds for the command that follows to succeed.
await() {
  local n=$1
  shift
  for _ in $(seq 1 "$n"); do
    "$@" && return 0
    sleep 0.5
  done
  return 1
}

# The suite's DLL path serves the development console; the installed program needs none.
suite_winepath=${WINEPATH:-}
fresh_wine_prefix "$work/prefix"
temp=$profile/AppData/Local/Temp
pending_key='HKCU\Software\Tarvik\Tarvik\pending_update'
winpath() { echo "Z:${1//\//\\}"; }

# Version N, and the signed N+1 with its tampered twin.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
cmake --install "$build" --prefix "$work/stage" --strip >/dev/null
cmake -DSTAGING="$work/stage" -DVERSION="$version" -DICON="$build/src/windows-resources/tarvik.ico" \
  -DOUTPUT="$work/tarvik-$version.msi" -P "$src/packaging/windows/make_msi.cmake" >/dev/null
TARVIK_AGENT_VERSION_TOOL=$build/bin/tarvik-agent-version.exe \
  "$src/scripts/dev-release" "$work/release" "$build" >"$work/dev-release.log" 2>&1 ||
  fail "scripts/dev-release failed"
next=$(cat "$work/release/VERSION")
cp -r "$work/release" "$work/tampered"
installer=$work/tampered/app/tarvik-windows-amd64.msi
offset=$(($(stat -c %s "$installer") / 2))
byte=$(od -An -tu1 -j "$offset" -N1 "$installer" | tr -d ' ')
printf "\\$(printf %03o $((byte ^ 1)))" | dd of="$installer" bs=1 seek="$offset" conv=notrunc 2>/dev/null
cmp -s "$installer" "$work/release/app/tarvik-windows-amd64.msi" && fail "the tampered copy is the same"
mkdir "$work/served"
cp -r "$work/tampered/." "$work/served/"
echo "versions: installed $version, served $next (first with one byte of its installer changed after signing)"

agent_version() {  # the version the installed agent library reports
  "$wine" "$build/bin/tarvik-agent-version.exe" "$(winpath "$appdir/libtarvik.dll")" 2>/dev/null |
    tr -d '\r'
}
entries() {  # every uninstall entry named Tarvik, by version
  local root
  for root in HKLM HKCU; do
    "$wine" reg query "$root\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall" /s 2>/dev/null |
      tr -d '\r' | awk '/^HKEY/{if (n=="Tarvik") print v; n=v=""}
        $1=="DisplayName"{n=$3} $1=="DisplayVersion"{v=$3} END{if (n=="Tarvik") print v}'
  done
}
# Windows names a dialog "<title> - <program>": matched by the title's start.
window() { xdotool search --onlyvisible --name "^$1" 2>/dev/null | head -n1; }
has_window() { [ -n "$(window "$1")" ]; }
no_window() { [ -z "$(window "$1")" ]; }
downloads() { find "$temp" -maxdepth 1 -name 'tarvik-update-*' 2>/dev/null; }
no_downloads() { [ -z "$(downloads)" ]; }
no_pending() { ! "$wine" reg query "$pending_key" >/dev/null 2>&1; }
installer_served() { grep -q 'GET /download/app/tarvik-windows-amd64.msi -> 200' "$work/console.log"; }
program_gone() { ! kill -0 "$program" 2>/dev/null; }
installed() { [ "$(entries)" = "$1" ]; }

# Install N, signed in (the home screen runs the update check as it appears).
rc=0
"$wine" msiexec /i "$(winpath "$work/tarvik-$version.msi")" /qn </dev/null >/dev/null 2>&1 || rc=$?
[ "$rc" -eq 0 ] || fail "installing $version ended with $rc"
[ "$(entries)" = "$version" ] || fail "after installing, entries: '$(entries)'"
"$wine" "$probe" write Tarvik/token node-token-for-test
"$wine" "$probe" write Tarvik/auth_cookies "sid=test"

(cd "$work" && WINEPATH=$suite_winepath exec "$wine" "$build/bin/tarvik-devconsole.exe" \
   --data-dir "$(winpath "$work/console")" --release-dir "$(winpath "$work/served")" \
   </dev/null >"$work/console.log" 2>&1) &
pids+=($!)
await 60 grep -q listening "$work/console.log" || fail "the development console did not start"

start_program() {  # as the Start-menu shortcut does
  (cd "$work" && exec "$wine" "$appdir/tarvik.exe" >"$work/run-$1.log" 2>&1) &
  pids+=($!)
  program=$!
  await 240 has_window 'Tarvik$' || fail "the installed program showed no window ($1)"
}
# "立即更新" is the dialog's third button: the first has the focus when it opens.
choose_install_now() {
  local dialog
  await 120 has_window '发现新版本' || fail "no update dialog ($1)"
  dialog=$(window '发现新版本')
  import -window root "$build/windows-update-offer-$1.png"
  xdotool mousemove --window "$dialog" 30 20 click 1
  xdotool key --delay 100 Tab Tab space
}

# 1. The tampered installer.
start_program tampered
choose_install_now tampered
await 120 installer_served || fail "the installer was never downloaded (tampered)"
await 120 no_window '正在下载更新' || fail "the download dialog stays (tampered)"
import -window root "$build/windows-update-refused.png"
no_downloads || fail "the refused download is left: $(downloads)"
no_pending || fail "a refused download was handed to the installer"
kill -0 "$program" 2>/dev/null || fail "the program ended after a refused download"
has_window 'Tarvik$' || fail "the program's window is gone after a refused download"
[ "$(entries)" = "$version" ] || fail "after the refusal, entries: '$(entries)'"
[ "$(agent_version)" = "$version" ] || fail "after the refusal, the agent reports '$(agent_version)'"
echo "tampered $next: downloaded, refused, nothing left, $version still installed and running"

# 2. The genuine installer, chosen at the program's next start.
cp -r "$work/release/." "$work/served/"
"$wine" "$appdir/tarvik.exe" --quit-running >/dev/null 2>&1 || fail "--quit-running failed"
await 60 program_gone || fail "the program did not end"
start_program genuine
choose_install_now genuine
await 240 program_gone || fail "the program did not quit for the installer"
await 360 installed "$next" || fail "$next was never installed; entries: '$(entries)'"
await 240 has_window 'Tarvik$' || fail "no program window after the update"
await 120 no_pending || fail "the started copy did not take up the update's record"
await 120 no_downloads || fail "the update's download is left: $(downloads)"
[ "$(agent_version)" = "$next" ] || fail "after the update, the agent reports '$(agent_version)'"
import -window root "$build/windows-update-done.png"
echo "genuine $next: the program quit, $next installed (one entry), started again, download removed"
echo "screenshots: $build/windows-update-refused.png, $build/windows-update-done.png"
echo "update test took $(( $(date +%s) - started )) s"
