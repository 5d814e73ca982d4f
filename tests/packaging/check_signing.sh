#!/usr/bin/env bash
# Usage: check_signing.sh BUILD_DIR QT_PREFIX CXX_COMPILER
# Authenticode signing with a throw-away code-signing certificate, as a release signs:
# - in the gathered installation, scripts/sign-windows-stage signs every program and library
#   this build makes (the certificate as a file), and the list it signs is compared with what
#   the installation holds: every file that is neither from the Qt prefix (Qt, QtKeychain,
#   QCoro) nor from the compiler's runtime must be on it, so none of ours ships unsigned; the
#   others are left as they came;
# - the MSI made from those files holds them signed, and is signed itself (the certificate as
#   base64); all of them verify against that certificate;
# - a byte changed after signing fails the verification;
# - a wrong password, the stand-in agent library and a certificate whose signatures do not
#   verify are refused, leaving the file as it was.
set -euo pipefail
build=$1 qt_prefix=$2 cxx=$3
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d -t tarvik-sign-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
cd "$work"

certificate() {  # NAME [openssl req options...]: NAME.pem (self-signed) and NAME.key
  local name=$1
  shift
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$name.key" -out "$name.pem" -days 2 \
    -subj "/CN=Tarvik throw-away $name" "$@" 2>/dev/null
}
certificate signer -addext "keyUsage=critical,digitalSignature" \
  -addext "extendedKeyUsage=codeSigning"
password=$(openssl rand -hex 16)
openssl pkcs12 -export -inkey signer.key -in signer.pem -out signer.p12 -passout "pass:$password"
sign() {  # FILE...: with the throw-away certificate given as a file
  TARVIK_SIGN_PKCS12=$work/signer.p12 TARVIK_SIGN_PASSWORD=$password \
    "$src/scripts/sign-windows" "$@"
}
verify() { osslsigncode verify -CAfile "$work/signer.pem" -in "$1" >"$work/verify.log" 2>&1; }

cp "$build/bin/tarvik.exe" unsigned.exe
verify unsigned.exe && fail "an unsigned file verified"

# The installation a release gathers. A release is given the real agent library; the stand-in
# built here is never signed (see below), so a DLL without its mark stands in for the real one.
cmake --install "$build" --prefix "$work/stage" --strip >/dev/null
qtcore=$(find stage -maxdepth 1 -iname qt6core.dll -print -quit)
[ -n "$qtcore" ] || fail "the installation holds no Qt6Core.dll"
cp "$qtcore" stage/libtarvik.dll

# Ours: every Windows executable or library of the installation that no third party supplied.
third_party() {
  local name found
  name=$(basename "$1")
  found=$(find "$qt_prefix" -iname "$name" -print -quit)
  [ -n "$found" ] || [ "$("$cxx" -print-file-name="$name")" != "$name" ]
}
: >ours.txt
: >theirs.txt
while IFS= read -r -d '' file; do
  [ "$(head -c2 "$file" | tr -d '\0')" = MZ ] || continue
  if third_party "$file"; then echo "${file#stage/}" >>theirs.txt
  else echo "${file#stage/}" >>ours.txt; fi
done < <(find stage -type f -print0)
sort -o ours.txt ours.txt
sed '/^$/d' "$build/windows-signed-files.txt" | sort >listed.txt
grep -qx tarvik-update.exe ours.txt || fail "the installation holds no tarvik-update.exe"
[ -s theirs.txt ] || fail "the installation holds no library of Qt's or the compiler's"
missing=$(comm -23 ours.txt listed.txt)
[ -z "$missing" ] ||
  fail "built here but not signed by a release (windows-signed-files.txt): $missing"
[ -z "$(comm -13 ours.txt listed.txt)" ] ||
  fail "windows-signed-files.txt names files the installation lacks"
(cd stage && xargs -d '\n' sha256sum <../theirs.txt) >theirs.sha256

TARVIK_SIGN_PKCS12=$work/signer.p12 TARVIK_SIGN_PASSWORD=$password \
  "$src/scripts/sign-windows-stage" "$build" stage >/dev/null
while IFS= read -r name; do
  verify "stage/$name" || { cat verify.log; fail "$name does not verify after signing"; }
done <ours.txt
(cd stage && sha256sum --quiet -c ../theirs.sha256) ||
  fail "a library of Qt's or the compiler's was changed"
echo "signed and verified: $(tr '\n' ' ' <ours.txt)($(wc -l <theirs.txt) others left as they came)"

# The MSI from the signed files, then the MSI signed.
cmake -DSTAGING="$work/stage" -DVERSION=1.0.0 -DICON="$build/src/windows-resources/tarvik.ico" \
      -DOUTPUT="$work/tarvik.msi" -P "$src/packaging/windows/make_msi.cmake" >/dev/null
TARVIK_SIGN_PKCS12=$(base64 -w0 signer.p12) TARVIK_SIGN_PASSWORD=$password \
  "$src/scripts/sign-windows" tarvik.msi >/dev/null
verify tarvik.msi || { cat verify.log; fail "the MSI does not verify after signing"; }
mkdir extracted
(cd extracted && msiextract ../tarvik.msi >/dev/null)
while IFS= read -r name; do
  packaged=$(find extracted -type f -name "$(basename "$name")" -print -quit)
  [ -n "$packaged" ] && cmp -s "$packaged" "stage/$name" ||
    fail "the MSI does not hold the signed $name"
done <ours.txt
echo "the MSI holds the signed files and verifies"

# One byte of the program's code changed after signing.
cp stage/tarvik.exe changed.exe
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
# A certificate from an authority that is neither in the PKCS#12 file nor among the system's.
certificate authority -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign"
openssl req -newkey rsa:2048 -nodes -keyout orphan.key -out orphan.csr \
  -subj "/CN=Tarvik throw-away orphan" 2>/dev/null
printf 'keyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >orphan.ext
openssl x509 -req -in orphan.csr -CA authority.pem -CAkey authority.key -CAcreateserial \
  -days 2 -extfile orphan.ext -out orphan.crt 2>/dev/null
openssl pkcs12 -export -inkey orphan.key -in orphan.crt -out orphan.p12 -passout "pass:$password"
TARVIK_SIGN_PKCS12=$work/orphan.p12 TARVIK_SIGN_PASSWORD=$password \
  "$src/scripts/sign-windows" plain.exe >orphan.log 2>&1 &&
  fail "a signature that does not verify was kept"
grep -q "does not verify" orphan.log || { cat orphan.log; fail "the refusal does not say why"; }
[ "$(sha256sum plain.exe)" = "$before" ] || fail "a signature that does not verify changed the file"
cp "$build/bin/libtarvik.dll" libtarvik.dll
sign libtarvik.dll >/dev/null 2>&1 && fail "the stand-in agent library was signed"
verify libtarvik.dll && fail "the stand-in agent library carries a signature"
echo "refused: a wrong password, a signature that does not verify, the stand-in agent library"
