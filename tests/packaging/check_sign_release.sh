#!/usr/bin/env bash
# scripts/sign-release as a table: a release whose VERSION, installer product version and agent
# library version (in the installer and in the zip) agree is signed, and both signatures verify;
# each disagreement, and each other refusal, is refused with a message that says why and leaves
# no signature in the folder, not even one from an earlier signing.
#
# The installers are real ones, made from a staged tree by packaging/windows/make_msi.cmake with
# wixl. The agent libraries are Linux builds, read by the Linux build of tarvik-agent-version
# (sign-release runs a Windows build of it under Wine): the stand-in agent of this version, and
# one that reports the next version.
#
# Usage: check_sign_release.sh SOURCE_DIR AGENT_VERSION_TOOL AGENT AGENT_OF_NEXT_VERSION
set -euo pipefail
[ $# -eq 4 ] || { sed -n '2,12p' "$0" >&2; exit 2; }
src=$1
tool=$2
agent=$3
next_agent=$4
"$src/scripts/bootstrap" minisign msitools wixl unzip zip

fail() { echo "FAIL: $*" >&2; exit 1; }
v=$("$tool" "$agent")
n=$("$tool" "$next_agent")
if [ -z "$v" ] || [ -z "$n" ] || [ "$v" = "$n" ]; then
  fail "the two agents report '$v' and '$n'"
fi

work=$(mktemp -d -t tarvik-sign-release-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
minisign -G -W -p "$work/release.pub" -s "$work/release.key" >/dev/null
minisign -G -W -p "$work/other.pub" -s "$work/other.key" >/dev/null
key_line=$(sed -n 2p "$work/release.pub")
other_line=$(sed -n 2p "$work/other.pub")

# The files a release is made of, each once: installer-<product version>-<agent version>.msi
# and zip-<agent version>.zip.
parts=$work/parts
mkdir -p "$parts"
make_installer() { # PRODUCT_VERSION AGENT_LIBRARY
  local stage
  stage=$work/stage-$1-$(basename "$2")
  mkdir -p "$stage"
  printf 'MZ' >"$stage/tarvik.exe"
  cp "$2" "$stage/libtarvik.dll"
  cmake -DSTAGING="$stage" -DVERSION="$1" -DICON="$work/tarvik.ico" \
    -DOUTPUT="$parts/installer-$1-$("$tool" "$2").msi" \
    -P "$src/packaging/windows/make_msi.cmake" >/dev/null
}
make_zip() { # AGENT_LIBRARY
  local stage
  stage=$work/zip-stage-$(basename "$1")
  mkdir -p "$stage"
  printf 'MZ' >"$stage/tarvik.exe"
  cp "$1" "$stage/libtarvik.dll"
  (cd "$stage" && zip -q "$parts/zip-$("$tool" "$1").zip" tarvik.exe libtarvik.dll)
}
printf '\0\0\1\0\0\0' >"$work/tarvik.ico"
make_installer "$v" "$agent"
make_installer "$n" "$agent"
make_installer "$v" "$next_agent"
make_zip "$agent"
make_zip "$next_agent"

# Each case: a name, the VERSION file's text, the installer's product version and its agent's,
# the zip's agent's, the public key line passed, and what stderr must say (empty: signed).
# \n in the VERSION text is a line break.
agree="VERSION $v, installer $v, agent $v in the installer and $v in the zip"
cases=(
  "agree|$v\n|$v|$v|$v|$key_line|"
  "VERSION is another version|$n\n|$v|$v|$v|$key_line|the versions disagree (VERSION $n, installer $v, agent $v in the installer and $v in the zip): refusing to sign"
  "installer of another version|$v\n|$n|$v|$v|$key_line|the versions disagree (VERSION $v, installer $n, agent $v in the installer and $v in the zip): refusing to sign"
  "agent in the installer of another version|$v\n|$v|$n|$v|$key_line|the versions disagree (VERSION $v, installer $v, agent $n in the installer and $v in the zip): refusing to sign"
  "agent in the zip of another version|$v\n|$v|$v|$n|$key_line|the versions disagree (VERSION $v, installer $v, agent $v in the installer and $n in the zip): refusing to sign"
  "VERSION on two lines|$v\n$v\n|$v|$v|$v|$key_line|VERSION has more than one line"
  "VERSION beyond the installer's limits|256.0.0\n|$v|$v|$v|$key_line|VERSION '256.0.0' is not three numbers within 255.255.65535"
  "secret key not the configured one|$v\n|$v|$v|$v|$other_line|is not the key the release was configured with"
)

failures=0
index=0
for entry in "${cases[@]}"; do
  IFS='|' read -r name version_text product msi_agent zip_agent expected_key expected <<<"$entry"
  index=$((index + 1))
  dir=$work/release-$index
  mkdir -p "$dir/app"
  printf '%b' "$version_text" >"$dir/VERSION"
  cp "$parts/installer-$product-$msi_agent.msi" "$dir/app/tarvik-windows-amd64.msi"
  cp "$parts/zip-$zip_agent.zip" "$dir/app/tarvik-windows-amd64.zip"
  # Signatures of an earlier signing of this folder: a refusal must not leave them there.
  echo "stale" >"$dir/app/tarvik-windows-amd64.msi.minisig"
  echo "stale" >"$dir/app/tarvik-windows-amd64.zip.minisig"

  set +e
  TARVIK_AGENT_VERSION_TOOL=$tool "$src/scripts/sign-release" "$dir" "$work/release.key" \
    ${expected_key:+"$expected_key"} >"$dir.out" 2>"$dir.err"
  rc=$?
  set -e
  problem=""
  if [ -z "$expected" ]; then
    if [ $rc -ne 0 ]; then
      problem="refused (exit $rc): $(cat "$dir.err")"
    elif ! grep -qF "sign-release: $agree" "$dir.out"; then
      problem="did not report the versions it compared: $(cat "$dir.out")"
    else
      for file in tarvik-windows-amd64.msi tarvik-windows-amd64.zip; do
        sig=$dir/app/$file.minisig
        size=$(stat -c %s "$dir/app/$file")
        if ! minisign -V -q -p "$work/release.pub" -x "$sig" -m "$dir/app/$file"; then
          problem="$file's signature does not verify"
        elif ! grep -qxF "trusted comment: version:$v file:$file size:$size" "$sig"; then
          problem="$file's signature has the trusted comment: $(grep '^trusted' "$sig")"
        fi
      done
    fi
  else
    left=$(find "$dir/app" -name '*.minisig' -printf '%f ')
    if [ $rc -eq 0 ]; then
      problem="signed"
    elif ! grep -qF -- "$expected" "$dir.err"; then
      problem="exit $rc, but stderr does not say '$expected': $(cat "$dir.err")"
    elif [ -n "$left" ]; then
      problem="left $left behind"
    fi
  fi
  if [ -n "$problem" ]; then
    echo "FAIL: $name: $problem" >&2
    failures=$((failures + 1))
  else
    echo "ok: $name"
  fi
done
[ $failures -eq 0 ] || fail "$failures of ${#cases[@]} cases failed"
echo "sign-release: all ${#cases[@]} cases as expected"
