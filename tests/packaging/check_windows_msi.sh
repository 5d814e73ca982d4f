#!/usr/bin/env bash
# Usage: check_windows_msi.sh BUILD_DIR WINE CREDENTIAL_PROBE
# The per-user installer under Wine, in a Wine prefix of its own (no menu entries written to the
# runner's desktop): builds BUILD_DIR/tarvik-windows-amd64.msi from the installed tree, and a
# higher and a lower version of it from the same files, then installs, starts, upgrades while
# the program runs, refuses the older package and a rebuild of the installed version, and
# uninstalls, checking files, shortcut, uninstall entry, start-at-login value, stored sign-in,
# remembered proxy credentials and plain settings at each step. Start at login is turned on in the
# installed program's settings page, driven from outside as a person would (keyboard and pointer
# on the X display; Wine has no accessibility bridge). Keeps screenshots as
# BUILD_DIR/windows-msi-login.png and BUILD_DIR/windows-msi-autostart.png.
set -euo pipefail
build=$1 wine=$2 probe=$3
src=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=tests/packaging/wine_prefix.sh
. "$src/tests/packaging/wine_prefix.sh"
[ -n "${DISPLAY:-}" ] || { echo "SKIPPED: no X display (scripts/test-windows starts Xvfb)"; exit 0; }

# Signed in, the program asks the download server it was built with (127.0.0.1) for the latest
# version as its home screen appears: a network of its own (only loopback) keeps that port from
# whatever else runs on this machine, and the test's own server answers there.
own_loopback_network "$@"
download=$(sed -n 's|^TARVIK_DOWNLOAD_URL:[A-Z]*=http://127.0.0.1:\([0-9]*\)\(/.*\)|\1 \2|p' \
  "$build/CMakeCache.txt")
read -r port download_path <<<"$download"
[ -n "$port" ] || { echo "FAIL: the build's download URL is not on 127.0.0.1"; exit 1; }
if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  echo "FAIL: something already listens on port $port, the build's download server"; exit 1
fi
started=$(date +%s)

work=$(mktemp -d -t tarvik-msi.XXXXXX)
pids=()
finish() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  WINEPREFIX=$work/prefix "${wineserver:-wineserver}" -k 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT
# The installer's logs and the program's output stay beside the build when a check fails.
fail() {
  echo "FAIL: $*"
  rm -rf "$build/windows-msi-logs" && mkdir -p "$build/windows-msi-logs"
  cp "$work"/*.log "$build/windows-msi-logs/" 2>/dev/null || true
  echo "logs: $build/windows-msi-logs"
  exit 1
}

# Versions: the build's, one above and one below it.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
IFS=. read -r major minor patch <<<"$version"
higher=$major.$minor.$((patch + 1))
if [ "$patch" -gt 0 ]; then lower=$major.$minor.$((patch - 1))
elif [ "$minor" -gt 0 ]; then lower=$major.$((minor - 1)).0
else lower=$((major - 1)).0.0; fi

# The same gathered files as the zip, then the packages.
cmake --install "$build" --prefix "$work/stage" --strip >/dev/null
icon=$build/src/windows-resources/tarvik.ico
msi() { cmake -DSTAGING="$work/stage" -DVERSION="$1" -DICON="$icon" -DOUTPUT="$2" \
              -P "$src/packaging/windows/make_msi.cmake" >/dev/null; }
msi "$version" "$build/tarvik-windows-amd64.msi"
msi "$higher" "$work/higher.msi"
msi "$lower" "$work/lower.msi"
echo "packages: $version, $higher, $lower"

# Installs without elevation: bit 8 of the word count.
words=$(msiinfo suminfo "$build/tarvik-windows-amd64.msi" | sed -n 's/^Source: \([0-9]*\).*/\1/p')
[ -n "$words" ] && [ $((words & 8)) -ne 0 ] || fail "the package asks for elevation (word count '$words')"
# A prefix of its own.
fresh_wine_prefix "$work/prefix"
shortcut="$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Tarvik.lnk"
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
settings_key='HKCU\Software\Tarvik\Tarvik'
installed_exe="C:${appdir#"$WINEPREFIX/drive_c"}/tarvik.exe"
installed_exe=${installed_exe//\//\\}

# Windows' exit codes reach the shell cut to 8 bits. Unix paths are handed over as drive Z:.
msiexec() {
  local rc=0 args=() a
  for a in "$@"; do
    if [[ $a == /*/* ]]; then a="Z:${a//\//\\}"; fi
    args+=("$a")
  done
  "$wine" msiexec "${args[@]}" </dev/null >/dev/null 2>&1 || rc=$?
  echo "$rc"
}
entries() {  # every uninstall entry named Tarvik, as "VERSION PUBLISHER"
  local root
  for root in HKLM HKCU; do
    "$wine" reg query "$root\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall" /s 2>/dev/null |
      tr -d '\r' | awk '/^HKEY/{if (n=="Tarvik") print v, p; n=v=p=""}
        $1=="DisplayName"{n=$3} $1=="DisplayVersion"{v=$3} $1=="Publisher"{$1=$2=""; p=substr($0,3)}
        END{if (n=="Tarvik") print v, p}'
  done
}
has_value() { "$wine" reg query "$1" /v "$2" >/dev/null 2>&1; }
# The program's start-at-login value as stored (exported as UTF-16: the user's name is not ASCII).
run_value() {
  rm -f "$work/run.reg"
  "$wine" reg export "$run_key" "Z:${work//\//\\}\\run.reg" /y >/dev/null 2>&1 || return 0
  iconv -f UTF-16 -t UTF-8 "$work/run.reg" | tr -d '\r' |
    sed -n 's/^"Tarvik"="\(.*\)"$/\1/p' | sed -E 's/\\(.)/\1/g'
}
signed_in() { "$wine" "$probe" has Tarvik/token && "$wine" "$probe" has Tarvik/auth_cookies; }
start_program() {  # starts the installed program as its shortcut does; waits for its window
  (cd "$work" && exec "$wine" "$installed_exe" -platform windows >"$work/run-$1.log" 2>&1) &
  pids+=($!)
  program=$!
  for _ in $(seq 1 240); do
    xwininfo -root -tree 2>/dev/null | grep -q '"Tarvik"' && return 0
    kill -0 "$program" 2>/dev/null || break
    sleep 0.5
  done
  cat "$work/run-$1.log"; fail "the installed program showed no window ($1)"
}
wait_gone() {  # the program's window and process are gone
  for _ in $(seq 1 60); do
    kill -0 "$program" 2>/dev/null || return 0
    sleep 0.5
  done
  fail "the program still runs ($1)"
}

# The download server: the build's own version, so nothing is offered; each request is logged.
mkdir -p "$work/served$download_path"
echo "$version" >"$work/served${download_path}VERSION"
python3 -m http.server --bind 127.0.0.1 --directory "$work/served" "$port" \
  </dev/null >/dev/null 2>"$work/downloads.log" &
pids+=($!)
for _ in $(seq 1 40); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.25; done
version_asked() { grep -c "GET ${download_path}VERSION " "$work/downloads.log" || true; }

# Install.
rc=$(msiexec /i "$build/tarvik-windows-amd64.msi" /qn /l*v "$work/install.log")
[ "$rc" -eq 0 ] || fail "installing ended with $rc"
(cd "$work/stage" && find . -type f | sort) >"$work/staged.txt"
(cd "$appdir" && find . -type f | sort) >"$work/installed.txt"
diff "$work/staged.txt" "$work/installed.txt" >/dev/null || fail "the installed files differ from the zip's"
[ -f "$shortcut" ] || fail "no Start-menu shortcut"
grep -aq 'Programs\\Tarvik\\tarvik.exe' "$shortcut" || fail "the shortcut does not start the installed program"
LC_ALL=C grep -aqP 't\x00a\x00r\x00v\x00i\x00k\x00\.\x00i\x00c\x00o\x00' "$shortcut" ||
  fail "the shortcut has no icon of its own"
[ "$(entries)" = "$version Tarvik developers" ] || fail "uninstall entry: '$(entries)'"
# "Apps & features" shows the icon the installer registered with the product.
"$wine" reg query 'HKCU\Software\Microsoft\Installer\Products' /s 2>/dev/null | tr -d '\r' |
  LC_ALL=C grep -aq 'ProductIcon.*\\tarvik\.ico$' || fail "the installed product has no icon"
echo "installed: files, shortcut, entry $version"

# It starts from the shortcut's target and draws its login window.
start_program first
sleep 3   # the first paint
import -window root "$build/windows-msi-login.png"
"$wine" "$appdir/tarvik.exe" --quit-running >/dev/null 2>&1 || fail "--quit-running did not end the program"
wait_gone "after --quit-running"

# What a user leaves: a sign-in, plain settings, start at login (the value the program writes).
"$wine" "$probe" write Tarvik/token node-token-for-test
"$wine" "$probe" write Tarvik/auth_cookies "sid=test"
# Credentials remembered for a proxy, and the record of it, as the program keeps them.
proxy_entry=Tarvik/proxy_credentials/proxy.example:3128
"$wine" "$probe" write Tarvik/proxy_credentials '["proxy.example:3128"]'
"$wine" "$probe" write "$proxy_entry" '{"user":"ann","password":"pw"}'
"$wine" reg add "$settings_key" /v node_id /t REG_SZ /d node-under-test /f >/dev/null

# Start at login, turned on as a person does it: signed in, the home screen's settings button,
# then the settings page's first switch, "开机自启动", with the keyboard. The focus starts on the
# home screen's start button, and Tab goes from there to the settings button; on the settings
# page it starts on the back button, and Tab goes from there to the switch.
has_value "$run_key" Tarvik && fail "start at login is on before it was turned on"
asked=$(version_asked)
start_program before-upgrade
# The home screen asks for the latest version as it appears: it is there.
for _ in $(seq 1 240); do [ "$(version_asked)" -gt "$asked" ] && break; sleep 0.5; done
[ "$(version_asked)" -gt "$asked" ] || fail "the signed-in program never showed its home screen"
window=$(xdotool search --onlyvisible --name '^Tarvik$' | head -n1)
xdotool mousemove --window "$window" 30 20 click 1   # its title, to give the window the keyboard
xdotool key --delay 150 Tab space Tab space
autostart_value="\"$installed_exe\" --minimized"
for _ in $(seq 1 40); do [ "$(run_value)" = "$autostart_value" ] && break; sleep 0.5; done
import -window root "$build/windows-msi-autostart.png"
[ "$(run_value)" = "$autostart_value" ] ||
  fail "turning on start at login stored '$(run_value)', not '$autostart_value'"
echo "start at login turned on in the installed program's settings: $autostart_value"

# A newer package over the running program.
rc=$(msiexec /i "$work/higher.msi" /qn /l*v "$work/upgrade.log")
[ "$rc" -eq 0 ] || fail "upgrading ended with $rc (3010 comes out as $((3010 & 255)))"
wait_gone "after the upgrade"
tr -d '\r' <"$work/upgrade.log" | awk '
  /Action ended .*: QuitRunningCopy\./ {quit=NR}
  /Action start .*: InstallFiles\./ && !files {files=NR}
  END {exit !(quit && files && quit < files)}' ||
  fail "the log does not show the running copy asked to end before the files were installed"
[ "$(entries)" = "$higher Tarvik developers" ] || fail "after the upgrade, entries: '$(entries)'"
signed_in || fail "the upgrade removed the stored sign-in"
"$wine" "$probe" has "$proxy_entry" || fail "the upgrade removed the remembered proxy credentials"
has_value "$settings_key" node_id || fail "the upgrade removed the plain settings"
[ "$(run_value)" = "$autostart_value" ] || fail "after the upgrade, start at login is '$(run_value)'"
[ -f "$shortcut" ] && [ -f "$appdir/tarvik.exe" ] || fail "the upgrade lost the program or its shortcut"
echo "upgraded while running: old copy ended first, exit 0, one entry $higher, sign-in, proxy" \
  "credentials and settings kept"
start_program after-upgrade

# An older package, and a rebuild of the installed version, change nothing.
kept() {  # one entry, the stored sign-in and the plain settings, after $1
  [ "$(entries)" = "$higher Tarvik developers" ] || fail "after $1, entries: '$(entries)'"
  signed_in || fail "$1 removed the stored sign-in"
  has_value "$settings_key" node_id || fail "$1 removed the plain settings"
}
rc=$(msiexec /i "$work/lower.msi" /qn /l*v "$work/downgrade.log")
[ "$rc" -eq $((1603 & 255)) ] || fail "the older package ended with $rc, not 1603"
# Refused by its launch condition, the installed newer version found. Wine's installer does not
# log a launch condition's message (Windows' does): the package must carry it.
log=$(tr -d '\r' <"$work/downgrade.log")
newer=$(msiinfo export "$work/higher.msi" Property | tr -d '\r' |
  awk -F'\t' '$1=="ProductCode"{print $2}')
grep -qxF "Property(S): NEWERFOUND = $newer" <<<"$log" &&
  [ "$(grep 'Action start' <<<"$log" | tail -n1 | sed 's/.*: //')" = LaunchConditions. ] ||
  fail "the older package was not refused by its launch condition"
msiinfo export "$work/lower.msi" LaunchCondition | tr -d '\r' |
  grep -qF $'NOT NEWERFOUND\tA newer version of Tarvik is already installed' ||
  fail "the older package gives no reason for refusing"
kept "the refused older package"
msi "$higher" "$work/rebuilt.msi"
rebuilt=$(msiexec /i "$work/rebuilt.msi" /qn)
kept "the rebuild"
echo "older package refused (1603, at its launch condition); rebuild of $higher ended with" \
  "$rebuilt; still one entry, sign-in and settings"

# Uninstall, with the program running.
rc=$(msiexec /x "$work/higher.msi" /qn /l*v "$work/uninstall.log")
[ "$rc" -eq 0 ] || fail "uninstalling ended with $rc"
wait_gone "after the uninstall"
[ -z "$(find "$appdir" -type f 2>/dev/null)" ] || fail "files left: $(find "$appdir" -type f | head -3)"
[ ! -e "$shortcut" ] || fail "the shortcut is left"
[ -z "$(entries)" ] || fail "uninstall entry left: '$(entries)'"
has_value "$run_key" Tarvik && fail "the start-at-login value is left"
"$wine" "$probe" has Tarvik/token && fail "the stored node token is left"
"$wine" "$probe" has Tarvik/auth_cookies && fail "the stored session cookies are left"
"$wine" "$probe" has "$proxy_entry" && fail "the remembered proxy credentials are left"
"$wine" "$probe" has Tarvik/proxy_credentials && fail "the record of remembered proxies is left"
[ "$("$wine" reg query "$settings_key" /v node_id 2>/dev/null | tr -d '\r' | awk '$1=="node_id"{print $3}')" = \
  node-under-test ] || fail "the uninstall removed the plain settings"
echo "uninstalled: files, shortcut, entry, start at login, sign-in and proxy credentials gone;" \
  "settings kept"
echo "screenshots: $build/windows-msi-login.png, $build/windows-msi-autostart.png"
echo "installer test took $(( $(date +%s) - started )) s"
