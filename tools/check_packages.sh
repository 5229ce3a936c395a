#!/bin/bash
# Checks the packages that `make packages` made, as a distribution and a
# user would take them: Debian's checkers find nothing to say about the
# .deb and its manual page; the installed program joins the example
# recording, by full path and through PATH, exactly as the build tree's
# does, and writes its trace into the user's state folder, nothing into a
# system folder; the static tarball's program joins it in an empty root,
# with no library there; the .exe taken out of the .zip joins it too, under
# Wine, and carries its version, the loader's hardening flags and imports
# only what every Windows has; the .msi installs, its verb on record files
# joins it, and it uninstalls leaving nothing. What it installs it removes again, whatever
# fails. Run as root.
set -euo pipefail
cd "$(dirname "$0")/.."

deb=$(ls build-release/logweld_*_amd64.deb)
zip=$(ls build-windows-package/logweld-*-windows-x86_64.zip)
tarball=$(ls build-static/logweld-*-linux-x86_64.tar.gz)
version=$(basename "$tarball" -linux-x86_64.tar.gz)
version=${version#logweld-}
lintian --pedantic --display-info --fail-on error,warning,pedantic "$deb"
test -z "$(mandoc -T lint -W warning doc/logweld.1)"

root=$PWD
work=$(mktemp -d)
cleanup() {
  dpkg -r logweld >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# The build tree's join: what every other join must equal.
cp -r examples/recording "$work/reference"
(cd "$work/reference" &&
 "$root/build-release/logweld" Record005.log </dev/null 2>/dev/null)
reference="$work/reference/Playfile.log"

dpkg -i "$deb" >/dev/null
dpkg -L logweld | grep -q '/man1/logweld.1.gz'
status=0
(cd "$work" && logweld </dev/null 2>/dev/null) || status=$?
test "$status" -eq 1
for program in logweld /usr/bin/logweld; do
  rm -rf "$work/rec" "$work/home"
  mkdir "$work/home"
  cp -r examples/recording "$work/rec"
  (cd "$work/rec" && HOME="$work/home" "$program" Record005.log \
     </dev/null 2>/dev/null)
  cmp "$reference" "$work/rec/Playfile.log"
  test -s "$work/home/.local/state/logweld/SpliceTrace.txt"
  test ! -e /usr/bin/SpliceTrace.txt
done
# No HOME, or one that is not there (as a service or env -i runs it): the
# join, its trace in the state folder of the home the user database gives,
# neither beside the program nor in the current folder.
own_home=$(getent passwd "$(id -u)" | cut -d: -f6)
for environment in "" "HOME=/proc/no-such-home"; do
  rm -f "$own_home/.local/state/logweld/SpliceTrace.txt"
  rm -rf "$work/rec"
  cp -r examples/recording "$work/rec"
  # shellcheck disable=SC2086
  (cd "$work/rec" && env -i $environment /usr/bin/logweld Record005.log \
     </dev/null 2>/dev/null)
  cmp "$reference" "$work/rec/Playfile.log"
  test -s "$own_home/.local/state/logweld/SpliceTrace.txt"
  test ! -e /usr/bin/SpliceTrace.txt
  test ! -e "$work/rec/SpliceTrace.txt"
done
dpkg -r logweld >/dev/null

# The static program alone in an empty root: the example, the program,
# nothing else (no /proc, no libraries, no loader).
mkdir "$work/tarball"
tar -xzf "$tarball" -C "$work/tarball"
unpacked="$work/tarball/$(basename "$tarball" .tar.gz)"
test "$(cd "$unpacked" && ls | sort | tr '\n' ' ')" = \
  "LICENSE README.md logweld logweld.1 "
mkdir "$work/empty"
cp "$unpacked/logweld" "$work/empty/"
cp -r examples/recording "$work/empty/rec"
unshare --user --map-root-user --mount --root="$work/empty" --wd=/rec \
  /logweld Record005.log </dev/null >/dev/null 2>&1
cmp "$reference" "$work/empty/rec/Playfile.log"
test -s "$work/empty/SpliceTrace.txt"

# The .exe out of the .zip, under Wine, on the example.
python3 -m zipfile -e "$zip" "$work/zip"
unpacked="$work/zip/$(basename "$zip" .zip)"
for name in logweld.exe README.txt LICENSE.txt; do
  test -f "$unpacked/$name"
done
headers=$(x86_64-w64-mingw32-objdump -p "$unpacked/logweld.exe")
for flag in HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT; do
  grep -q "^[[:space:]]*$flag\$" <<<"$headers"
done
# Only libraries every Windows has.
imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | sort | tr '\n' ' ')
case "$imports" in
  *[!\ ]*) ;;
  *) echo "no imports found in logweld.exe" >&2; exit 1 ;;
esac
for dll in $imports; do
  case "$dll" in
    KERNEL32.dll | ADVAPI32.dll | SHELL32.dll | msvcrt.dll | ntdll.dll) ;;
    *) echo "logweld.exe imports $dll" >&2; exit 1 ;;
  esac
done
strings -n 3 -el "$unpacked/logweld.exe" >"$work/exe-strings"
for value in FileVersion ProductVersion OriginalFilename logweld.exe \
             "$version"; do
  grep -qx "$value" "$work/exe-strings"
done
rm -rf "$work/rec"
cp -r examples/recording "$work/rec"
export WINEDEBUG=-all WINEPREFIX="$root/build-windows/wineprefix"
(cd "$work/rec" &&
 /usr/lib/wine/wine64 "$unpacked/logweld.exe" Record005.log \
   </dev/null >/dev/null 2>&1)
cmp "$reference" "$work/rec/Playfile.log"

# The installers pack the very program the .zip has: one build, stripped,
# packed twice (three times).
if x86_64-w64-mingw32-objdump -h "$unpacked/logweld.exe" | grep -q '\.debug'; then
  echo "the .zip's logweld.exe is not stripped" >&2
  exit 1
fi
for installer in build-windows-package/logweld-*-windows-x64.msi \
                 build-windows-package/logweld-*-windows-x64-user.msi; do
  rm -rf "$work/msi-files"
  mkdir "$work/msi-files"
  (cd "$work/msi-files" && msiextract "$root/$installer" >/dev/null)
  packed=$(find "$work/msi-files" -name logweld.exe)
  cmp "$unpacked/logweld.exe" "$packed"
done

# The installers, under Wine: an older version replaced, the verb's command
# joining the example as the build tree does, nothing left once removed;
# a chosen folder, a rebuild of the same version (tests/windows/msi_test.py).
msi=$(ls build-windows-package/logweld-*-windows-x64.msi)
python3 tests/windows/msi_test.py --msi "$msi" --make-msi tools/make_msi.sh \
  --program build-windows-package/logweld.exe \
  --recording examples/recording --reference "$reference" \
  --work "$work" --wine /usr/lib/wine/wine64
/usr/lib/wine/wineserver64 -k >/dev/null 2>&1 || true

echo "packages: lintian (pedantic) and mandoc clean; the installed program," \
     "the tarball's static one in an empty root and the .zip's logweld.exe" \
     "each joined the example as the build tree does; the installed" \
     "program's trace went to the user's state folder; logweld.exe has its" \
     "version, the loader's hardening flags and only system imports, and" \
     "the two .msi pack it byte for byte; each .msi installed, its verb" \
     "joined, and it uninstalled leaving nothing"
