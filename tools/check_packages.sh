#!/bin/bash
# Checks the packages that `make packages` made, as a distribution and a
# user would take them: Debian's checkers find nothing to say about the
# .deb and its manual page; the installed program joins the example
# recording, by full path and through PATH, exactly as the build tree's
# does, and writes its trace into the user's state folder, nothing into a
# system folder; the .exe taken out of the .zip joins it too, under Wine.
# What it installs it removes again, whatever fails. Run as root.
set -euo pipefail
cd "$(dirname "$0")/.."

deb=$(ls build-release/logweld_*_amd64.deb)
zip=$(ls build-windows/logweld-*-windows-x86_64.zip)
lintian --display-info --fail-on error,warning "$deb"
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
  cp -r examples/recording "$work/rec"
  (cd "$work/rec" && HOME="$work/home" "$program" Record005.log \
     </dev/null 2>/dev/null)
  cmp "$reference" "$work/rec/Playfile.log"
  test -s "$work/home/.local/state/logweld/SpliceTrace.txt"
  test ! -e /usr/bin/SpliceTrace.txt
done
dpkg -r logweld >/dev/null

# The .exe out of the .zip, under Wine, on the example.
python3 -m zipfile -e "$zip" "$work/zip"
unpacked="$work/zip/$(basename "$zip" .zip)"
for name in logweld.exe README.txt LICENSE.txt; do
  test -f "$unpacked/$name"
done
rm -rf "$work/rec"
cp -r examples/recording "$work/rec"
export WINEDEBUG=-all WINEPREFIX="$root/build-windows/wineprefix"
(cd "$work/rec" &&
 /usr/lib/wine/wine64 "$unpacked/logweld.exe" Record005.log \
   </dev/null >/dev/null 2>&1)
cmp "$reference" "$work/rec/Playfile.log"
/usr/lib/wine/wineserver64 -k >/dev/null 2>&1 || true

echo "packages: lintian and mandoc clean; the installed program and the" \
     ".zip's logweld.exe each joined the example as the build tree does;" \
     "the installed program's trace went to the user's state folder"
