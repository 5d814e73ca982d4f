# Sourced by the packaging tests that install into Wine.
#
# fresh_wine_prefix FOLDER: a 64-bit Wine prefix of the test's own in FOLDER, as Windows 10, with
# no menu builder, no Mono or Gecko, and plain folders where Wine links the profile to the Unix
# home; its wineserver keeps running until the test ends it. Needs $wine. Exports WINEPREFIX,
# WINEARCH, WINEDEBUG, WINEDLLOVERRIDES and an empty WINEPATH (the installed program needs no
# DLL path); sets $wineserver, $profile (the user's profile folder) and $appdir (where the
# installer puts the program).
fresh_wine_prefix() {
  export WINEPREFIX=$1 WINEARCH=win64 WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  export WINEPATH=
  wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
  "$wine" wineboot -i >/dev/null 2>&1
  "$wine" reg add 'HKCU\Software\Wine' /v Version /t REG_SZ /d win10 /f >/dev/null
  find "$WINEPREFIX/drive_c/users" -type l -print0 | while IFS= read -r -d '' link; do
    rm "$link" && mkdir "$link"
  done
  "$wineserver" -w
  "$wineserver" -p </dev/null >/dev/null 2>&1
  profile=$(find "$WINEPREFIX/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public |
    head -n1)
  appdir=$profile/AppData/Local/Programs/Tarvik
}

# own_loopback_network "$@": runs the calling test script again in a network namespace of its own
# with only loopback up (unshare, as root or in a user namespace), so that the ports the program
# was built to talk to are the test's alone; where no namespace can be made, goes on as it is.
own_loopback_network() {
  if [ -z "${TARVIK_OWN_NETWORK:-}" ]; then
    for how in -n -rn; do
      if unshare "$how" true 2>/dev/null; then
        TARVIK_OWN_NETWORK=1 exec unshare "$how" -- "$0" "$@"
      fi
    done
  fi
  if [ -n "${TARVIK_OWN_NETWORK:-}" ]; then
    ip link set lo up
  fi
}
