#!/usr/bin/env bash
# Usage: check_windows_zip.sh BUILD_DIR OBJDUMP WINE
# Makes the release zip from the MinGW cross build, unpacks it into a fresh folder, checks that
# every DLL the program and its plugins import is in the folder or is one of Windows' own, and
# starts the program under Wine on the X display from another current directory: its window must
# appear (screenshot kept as BUILD_DIR/windows-zip-login.png) and a second start must hand over
# to it and end with 0.
set -euo pipefail
build=$1 objdump=$2 wine=$3
zip=$build/tarvik-windows-amd64.zip
[ -n "${DISPLAY:-}" ] || { echo "SKIPPED: no X display (scripts/test-windows starts Xvfb)"; exit 0; }

(cd "$build" && cpack -G ZIP --config CPackConfig.cmake >/dev/null)
[ -f "$zip" ] || { echo "FAIL: cpack made no $zip"; exit 1; }

work=$(mktemp -d -t tarvik-zip.XXXXXX)
pids=()
finish() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap finish EXIT
mkdir "$work/app" "$work/elsewhere"
unzip -q "$zip" -d "$work/app"
app=$work/app

for f in tarvik.exe libtarvik.dll platforms/qwindows.dll imageformats/qsvg.dll \
         iconengines/qsvgicon.dll tls/qschannelbackend.dll; do
  [ -f "$app/$f" ] || { echo "FAIL: the zip lacks $f"; exit 1; }
done
if [ -n "$(find "$app" -mindepth 1 -maxdepth 1 -type d ! -name platforms ! -name styles \
             ! -name imageformats ! -name iconengines ! -name tls)" ]; then
  echo "FAIL: unexpected folders at the zip's top:"; ls "$app"; exit 1
fi

# Windows' own DLLs: present on every Windows 10 and later, never shipped by us.
system='^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|comdlg32|ws2_32|msvcrt|crypt32|secur32|dwmapi|uxtheme|winmm|imm32|version|netapi32|userenv|iphlpapi|dnsapi|mpr|authz|shlwapi|setupapi|wtsapi32|d3d9|d3d11|d3d12|dxgi|dwrite|d2d1|bcrypt|ncrypt|rpcrt4|ntdll|opengl32|winspool\.drv|comctl32|shcore|winhttp|api-ms-win-[a-z0-9-]+)(\.dll)?$'
missing=0
while IFS= read -r -d '' f; do
  while read -r dll; do
    lower=${dll,,}
    if [ -n "$(find "$app" -maxdepth 1 -iname "$dll" -print -quit)" ]; then continue; fi
    if [[ $lower =~ $system ]]; then continue; fi
    echo "FAIL: ${f#"$app"/} imports $dll, which is neither in the zip nor a Windows DLL"
    missing=1
  done < <("$objdump" -p "$f" | sed -n 's/^\s*DLL Name: //p' | tr -d '\r')
done < <(find "$app" -type f \( -iname '*.exe' -o -iname '*.dll' \) -print0)
[ $missing -eq 0 ] || exit 1
echo "zip: $(find "$app" -type f | wc -l) files; every import is present or Windows' own"

# From another current directory, with no PATH to the toolchain: only the zip's files count.
cd "$work/elsewhere"
export WINEPATH=
"$wine" "$app/tarvik.exe" -platform windows >"$work/first.log" 2>&1 &
pids+=($!)
shown=
for _ in $(seq 1 240); do
  if xwininfo -root -tree 2>/dev/null | grep -q '"Tarvik"'; then shown=1; break; fi
  kill -0 "${pids[0]}" 2>/dev/null || break
  sleep 0.5
done
if [ -z "$shown" ]; then
  echo "FAIL: no Tarvik window appeared"; cat "$work/first.log"; exit 1
fi
sleep 3   # let the first paint land before the screenshot
import -window root "$build/windows-zip-login.png"
echo "screenshot: $build/windows-zip-login.png"

# A second start hands over to the first and ends by itself with 0; the first goes on.
set +e
timeout 60 "$wine" "$app/tarvik.exe" -platform windows >"$work/second.log" 2>&1
rc=$?
set -e
if [ $rc -ne 0 ]; then
  echo "FAIL: the second start ended with $rc"; cat "$work/second.log"; exit 1
fi
kill -0 "${pids[0]}" 2>/dev/null || { echo "FAIL: the first copy ended"; exit 1; }
echo "second start handed over and ended with 0"
