#!/bin/sh
# The README's day-to-day loop as a newcomer first meets it: in a fresh
# clone of this checkout's HEAD (nothing built, nothing left from an older
# build), `make quick` must build everything it runs and pass; one narrow
# command of each kind the README's table gives must run; and `make
# update-cases` must work as written and find nothing to rewrite.
#
#   tools/check_quick_loop.sh
set -eu
source=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
git clone -q "$source" "$scratch/logweld"
cd "$scratch/logweld"
echo "== quick loop: make quick in a fresh clone"
make quick
echo "== quick loop: one unit suite, one case"
build/logweld_tests --gtest_filter='TempFileTest.*'
ctest --test-dir build -R e2e.worked_example --output-on-failure \
  --no-tests=error
echo "== quick loop: make update-cases"
make update-cases
changed=$(git status --porcelain)
if [ -n "$changed" ]; then
  echo "check_quick_loop: make update-cases changed the clone:" >&2
  echo "$changed" >&2
  exit 1
fi
echo "== quick loop: as the README gives it, from a fresh clone"
