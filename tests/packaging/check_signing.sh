#!/usr/bin/env bash
# Usage: check_signing.sh BUILD_DIR
# scripts/sign-windows with a throw-away code-signing certificate: a copy of tarvik.exe (the
# certificate as a file) and a small package made by make_msi.cmake (the certificate as base64)
# are signed and verify against that certificate; a byte changed after signing fails the
# verification; a wrong password and the stand-in agent library are refused, leaving the file as
# it was.
set -euo pipefail
build=$1
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d -t tarvik-sign-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
cd "$work"

openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
  -subj "/CN=Tarvik throw-away test signer" -addext "keyUsage=critical,digitalSignature" \
  -addext "extendedKeyUsage=codeSigning" 2>/dev/null
password=$(openssl rand -hex 16)
openssl pkcs12 -export -inkey key.pem -in cert.pem -out signer.p12 -passout "pass:$password"

mkdir stage
cp "$build/bin/tarvik.exe" stage/tarvik.exe
cp "$build/bin/tarvik.exe" tarvik.exe
cmake -DSTAGING="$work/stage" -DVERSION=1.0.0 -DICON="$build/src/windows-resources/tarvik.ico" \
      -DOUTPUT="$work/tarvik.msi" -P "$src/packaging/windows/make_msi.cmake" >/dev/null

verify() { osslsigncode verify -CAfile "$work/cert.pem" -in "$1" >"$work/verify.log" 2>&1; }
verify tarvik.exe && fail "an unsigned file verified"

TARVIK_SIGN_PKCS12=$work/signer.p12 TARVIK_SIGN_PASSWORD=$password \
  "$src/scripts/sign-windows" tarvik.exe >/dev/null
TARVIK_SIGN_PKCS12=$(base64 -w0 signer.p12) TARVIK_SIGN_PASSWORD=$password \
  "$src/scripts/sign-windows" tarvik.msi >/dev/null
for f in tarvik.exe tarvik.msi; do
  verify "$f" || { cat verify.log; fail "$f does not verify after signing"; }
done
echo "signed and verified: tarvik.exe, tarvik.msi"

# One byte of the program's code changed after signing.
cp tarvik.exe changed.exe
offset=$(( $(stat -c %s changed.exe) / 3 ))
byte=$(od -An -tu1 -j "$offset" -N1 changed.exe | tr -d ' ')
printf "$(printf '\\%03o' $(( (byte + 1) % 256 )))" |
  dd of=changed.exe bs=1 seek="$offset" conv=notrunc status=none
verify changed.exe && fail "a file changed after signing still verifies"
echo "changed after signing: verification fails"

# Refusals leave the file untouched.
cp "$build/bin/tarvik.exe" plain.exe
before=$(sha256sum plain.exe)
TARVIK_SIGN_PKCS12=$work/signer.p12 TARVIK_SIGN_PASSWORD=wrong-$password \
  "$src/scripts/sign-windows" plain.exe >wrong.log 2>&1 && fail "signed with a wrong password"
[ "$(sha256sum plain.exe)" = "$before" ] || fail "a refused signing changed the file"
grep -qF "$password" wrong.log && fail "the password appears in the output"
cp "$build/bin/libtarvik.dll" libtarvik.dll
TARVIK_SIGN_PKCS12=$work/signer.p12 TARVIK_SIGN_PASSWORD=$password \
  "$src/scripts/sign-windows" libtarvik.dll >/dev/null 2>&1 && fail "the stand-in agent library was signed"
verify libtarvik.dll && fail "the stand-in agent library carries a signature"
echo "refused: a wrong password, the stand-in agent library"
