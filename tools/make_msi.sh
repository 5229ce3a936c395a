#!/bin/sh
# Builds a Windows installer from packaging/logweld.wxs with wixl (Debian's
# msitools), reproducibly: the files it packs carry the time
# SOURCE_DATE_EPOCH (default: 0), wixl runs with the clock stopped at that
# time (faketime -f: without it the clock starts there and runs on, so a
# run slower than a second stamped another time), as it stamps the package
# with the time it runs, and the product and package codes, which wixl
# would make afresh, are made from
# the upgrade code, the scope, the version and that time: another build of
# the same source, the same codes; a build of another commit of the same
# version, another product, which replaces the one installed.
#
# SCOPE is perMachine (Program Files, HKLM) or perUser (the user's own
# programs folder, HKCU). The program is packed stripped, as the .zip has
# it, with its version in the File table.
#
#   make_msi.sh OUTPUT VERSION SCOPE EXE README LICENCE
set -eu
output=$1 version=$2 scope=$3
epoch=${SOURCE_DATE_EPOCH:-0}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
wxs="$source_dir/packaging/logweld.wxs"
upgrade=$(sed -n 's/.*UpgradeCode="\([0-9A-F-]*\)".*/\1/p' "$wxs")
test -n "$upgrade"
codes=$(python3 -c 'import sys, uuid
product = uuid.uuid5(uuid.UUID(sys.argv[1]), " ".join(["product"] + sys.argv[2:]))
package = uuid.uuid5(product, "package " + sys.argv[4])
print(str(product).upper(), str(package).upper())' \
  "$upgrade" "$scope" "$version" "$epoch")
product=${codes% *} package=${codes#* }
# The File table's version: the four numbers of the program's own.
file_version=$(echo "$version.0.0.0" | cut -d. -f1-4)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp "$4" "$stage/logweld.exe"
# Stripped as CPack strips the .zip's, the same time in its header.
SOURCE_DATE_EPOCH=$epoch x86_64-w64-mingw32-strip "$stage/logweld.exe"
cp "$5" "$stage/README.txt"
cp "$6" "$stage/LICENSE.txt"
touch -d "@$epoch" "$stage/logweld.exe" "$stage/README.txt" \
  "$stage/LICENSE.txt"
# wixl takes the files by names relative to where it runs.
(cd "$stage" &&
 TZ=UTC faketime -f "$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')" \
   wixl -a x64 -D Scope="$scope" -D Version="$version" \
     -D ProductCode="$product" -D PackageCode="$package" \
     -D Program=logweld.exe -D Readme=README.txt -D Licence=LICENSE.txt \
     -o package.msi "$wxs")
# What wixl cannot say: that the upgrade replaces the same version too
# (msidbUpgradeAttributesVersionMaxInclusive, 512, beside
# MigrateFeatures, 1); that it removes what is installed before it installs
# (RemoveExistingProducts right after InstallInitialize, so that a rebuild
# of the same version, whose files have the same version, has its own
# files installed); that Add/Remove Programs' entries that name the folder
# are set once it is known (after CostFinalize: wixl puts every custom
# action last); and the program's version.
msiinfo export "$stage/package.msi" Upgrade |
  sed 's/\t1\t\tWIX_UPGRADE_DETECTED/\t513\t\tWIX_UPGRADE_DETECTED/' \
  >"$stage/Upgrade.idt"
msiinfo export "$stage/package.msi" File |
  sed "s/^\(logweld.exe\tProgram\tlogweld.exe\t[0-9]*\)\t\t/\1\t$file_version\t/" \
  >"$stage/File.idt"
msiinfo export "$stage/package.msi" InstallExecuteSequence |
  sed -e 's/^\(RemoveExistingProducts\t[^\t]*\)\t[0-9]*/\1\t1501/' \
      -e 's/^\(SetInstallLocation\t[^\t]*\)\t[0-9]*/\1\t1001/' \
      -e 's/^\(SetHelpLink\t[^\t]*\)\t[0-9]*/\1\t1002/' \
      -e 's/^\(SetAboutLink\t[^\t]*\)\t[0-9]*/\1\t1003/' \
  >"$stage/InstallExecuteSequence.idt"
grep -q "	513		WIX_UPGRADE_DETECTED" "$stage/Upgrade.idt"
grep -q "	$file_version	" "$stage/File.idt"
for action in RemoveExistingProducts.1501 SetInstallLocation.1001 \
              SetHelpLink.1002 SetAboutLink.1003; do
  grep -q "^${action%.*}	.*	${action#*.}" "$stage/InstallExecuteSequence.idt"
done
msibuild "$stage/package.msi" -i "$stage/Upgrade.idt" -i "$stage/File.idt" \
  -i "$stage/InstallExecuteSequence.idt"
msibuild "$stage/package.msi" -s "Logweld $version" Logweld "x64;1033" \
  "{$package}"
mv "$stage/package.msi" "$output"
