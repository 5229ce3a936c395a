#!/bin/sh
# Builds the Windows installer from packaging/logweld.wxs with wixl
# (Debian's msitools), reproducibly: the files it packs carry the time
# SOURCE_DATE_EPOCH (default: 0), wixl runs with the clock stopped at that
# time (faketime), as it stamps the package with the time it runs, and the
# package code, which wixl would make afresh, is made from the product code
# and that time: another build of the same source, the same code.
#
#   make_msi.sh OUTPUT VERSION PRODUCT_CODE EXE README LICENCE
set -eu
output=$1 version=$2 product=$3
epoch=${SOURCE_DATE_EPOCH:-0}
package=$(python3 -c 'import sys, uuid
print(str(uuid.uuid5(uuid.UUID(sys.argv[1]), "package " + sys.argv[2])).upper())' \
  "$product" "$epoch")
source_dir=$(cd "$(dirname "$0")/.." && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp "$4" "$stage/logweld.exe"
cp "$5" "$stage/README.txt"
cp "$6" "$stage/LICENSE.txt"
touch -d "@$epoch" "$stage/logweld.exe" "$stage/README.txt" \
  "$stage/LICENSE.txt"
# wixl takes the files by names relative to where it runs.
(cd "$stage" &&
 TZ=UTC faketime "$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')" \
   wixl -a x64 -D Version="$version" -D ProductCode="$product" \
     -D PackageCode="$package" -D Program=logweld.exe -D Readme=README.txt \
     -D Licence=LICENSE.txt -o package.msi "$source_dir/packaging/logweld.wxs")
msibuild "$stage/package.msi" -s "Logweld $version" Logweld "x64;1033" \
  "{$package}"
mv "$stage/package.msi" "$output"
