#!/usr/bin/env bash
# Scripts that need Debian's archive take its address from the machine's own apt sources
# (scripts/apt-archive-uri), and no file of the project names an archive's or a mirror's host.
# Usage: check_apt_archive.sh SOURCE_DIR
set -euo pipefail
src=$1
lookup=$src/scripts/apt-archive-uri
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# One case: a name, what apt's folder holds (files written by the function named), the suite, and
# the address expected ("" when the lookup must refuse).
check() {
  local name=$1 fill=$2 suite=$3 want=$4 etc=$work/$1 got rc=0
  mkdir -p "$etc/sources.list.d"
  "$fill" "$etc"
  got=$("$lookup" "$suite" "$etc" 2>/dev/null) || rc=$?
  if [ -z "$want" ]; then
    [ "$rc" -ne 0 ] || fail "$name: expected a refusal, got '$got'"
  elif [ "$rc" -ne 0 ] || [ "$got" != "$want" ]; then
    fail "$name: expected '$want', got '$got' (exit $rc)"
  fi
}

deb822_security_first() {
  cat >"$1/sources.list.d/debian.sources" <<'X'
Types: deb
# http://old.example.invalid/debian-security
URIs: http://archive.example.invalid/debian-security
Suites: bookworm-security
Components: main

Types: deb
# http://old.example.invalid/debian
URIs: http://archive.example.invalid/debian
Suites: bookworm bookworm-updates
Components: main
X
}
legacy_with_options() {
  cat >"$1/sources.list" <<'X'
# deb http://commented.example.invalid/debian bookworm main
deb http://archive.example.invalid/debian-security bookworm-security main
deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] https://archive.example.invalid/debian bookworm main
X
}
deb822_before_legacy() {
  printf 'Types: deb\nURIs: http://first.example.invalid/debian\nSuites: bookworm\n' \
    >"$1/sources.list.d/debian.sources"
  echo 'deb http://second.example.invalid/debian bookworm main' >"$1/sources.list"
}
other_suite_only() {
  printf 'Types: deb\nURIs: http://archive.example.invalid/debian\nSuites: trixie\n' \
    >"$1/sources.list.d/debian.sources"
}
nothing() { echo '# no sources' >"$1/sources.list"; }

check "deb822, security stanza first" deb822_security_first bookworm http://archive.example.invalid/debian
check "deb822, the suite asked for" deb822_security_first bookworm-security http://archive.example.invalid/debian-security
check "sources.list with options" legacy_with_options bookworm https://archive.example.invalid/debian
check "deb822 before sources.list" deb822_before_legacy bookworm http://first.example.invalid/debian
check "no source of the suite" other_suite_only bookworm http://archive.example.invalid/debian
check "no source at all" nothing bookworm ""

# Hosts of Debian's and Ubuntu's archives and of mirrors, anywhere in the project's files.
hosts='(deb|ftp[.a-z0-9-]*|snapshot|security|archive|httpredir|cdn-fastly|mirrors?)\.debian\.org|(archive|security|[a-z]{2}\.archive)\.ubuntu\.com|mirrors?\.[a-z0-9-]+\.(com|net|org|edu|cn)'
if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  named=$(git -C "$src" grep -nIE "$hosts" -- . || true)
else
  named=$(grep -rnIE --exclude-dir=build --exclude-dir=.git "$hosts" "$src" || true)
fi
[ -z "$named" ] || fail "files name an archive's host:"$'\n'"$named"

[ "$failures" -eq 0 ] || exit 1
echo "apt archive checks passed"
