#!/bin/bash
# Builds the packages of the last commit a second time, in a fresh clone at
# another path, with nothing set in the environment, and checks that each
# is byte-identical to the one `make packages` made here: the same source
# gives the same bytes. Run after `make packages`, on a clean checkout.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "check_reproducible: the second build is of the last commit;" \
       "commit or stash the changes here first" >&2
  exit 1
fi
packages="build-release/logweld_*_amd64.deb
  build-static/logweld-*-linux-x86_64.tar.gz
  build-windows-package/logweld-*-windows-x86_64.zip
  build-windows-package/logweld-*-windows-x64.msi
  build-windows-package/logweld-*-windows-x64-user.msi"

work=$(mktemp -d /tmp/logweld-second-build.XXXXXX)
trap 'rm -rf "$work"' EXIT
clone="$work/a/longer/path/than/the/first/logweld"
git clone --quiet . "$clone"
if ! env -u SOURCE_DATE_EPOCH make -C "$clone" packages \
    >"$work/build.log" 2>&1; then
  tail -n 40 "$work/build.log" >&2
  exit 1
fi
for package in $packages; do
  if ! cmp "$package" "$clone/$package"; then
    echo "check_reproducible: $package differs between two builds" >&2
    exit 1
  fi
done
echo "packages: a second build in another folder gave the same bytes:" \
     $packages
