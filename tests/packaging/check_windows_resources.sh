#!/usr/bin/env bash
# Usage: check_windows_resources.sh EXE VERSION
# What Windows shows of tarvik.exe, read from its resources with wrestool: the icon in every size
# from 16 to 256 px, the version resource (file and product version equal to the build's, the
# names), and the manifest (runs as the user, per-monitor DPI v2, Windows 10/11, common
# controls 6).
set -euo pipefail
exe=$1 version=$2
work=$(mktemp -d -t tarvik-res.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

wrestool -x --type=14 -o "$work" "$exe" 2>/dev/null
icon=$(find "$work" -name '*.ico' | head -n1)
[ -n "$icon" ] || fail "no icon resource"
sizes=$(icotool -l "$icon" | sed -n 's/.*--width=\([0-9]*\).*/\1/p' | sort -n | tr '\n' ' ')
[ "$sizes" = "16 20 24 32 40 48 64 96 128 256 " ] || fail "icon sizes: $sizes"

wrestool -x --raw --type=16 "$exe" >"$work/version.bin" 2>/dev/null
[ -s "$work/version.bin" ] || fail "no version resource"
# VS_FIXEDFILEINFO follows its signature 0xFEEF04BD: file version, then product version, each
# as two double words of two 16-bit halves (high half first in meaning, second in the file).
at=$(LC_ALL=C grep -obUaP '\xbd\x04\xef\xfe' "$work/version.bin" | head -n1 | cut -d: -f1)
[ -n "$at" ] || fail "the version resource has no fixed part"
read -r f1 f0 f3 f2 p1 p0 p3 p2 < <(od -An -tu2 -j $((at + 8)) -N16 "$work/version.bin")
IFS=. read -r major minor patch <<<"$version"
[ "$f0.$f1.$f2.$f3" = "$major.$minor.$patch.0" ] || fail "file version $f0.$f1.$f2.$f3, build $version"
[ "$p0.$p1.$p2.$p3" = "$major.$minor.$patch.0" ] || fail "product version $p0.$p1.$p2.$p3"
strings=$(iconv -f UTF-16LE -t UTF-8 "$work/version.bin" 2>/dev/null | tr '\0' '\n' || true)
for want in "ProductVersion" "$version" "ProductName" "Tarvik" "CompanyName" "LegalCopyright" \
            "FileDescription" "OriginalFilename" "tarvik.exe"; do
  grep -qF "$want" <<<"$strings" || fail "the version resource lacks '$want'"
done

wrestool -x --raw --type=24 "$exe" >"$work/manifest.xml" 2>/dev/null
[ -s "$work/manifest.xml" ] || fail "no manifest"
for want in 'level="asInvoker"' '>PerMonitorV2<' '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}' \
            'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"'; do
  tr -s ' \n' ' ' <"$work/manifest.xml" | grep -qF "$want" || fail "the manifest lacks $want"
done
echo "tarvik.exe: icon $sizes px, version $version, manifest asInvoker / PerMonitorV2 / Windows 10-11 / common controls 6"
