#!/usr/bin/env bash
# Runs CTest in a build directory. A test that was skipped (it could not
# run here: FUSE closed to this user, say) fails the run too, after CTest
# has said which and the test has said why and what to do.
set -uo pipefail
dir=$1
jobs=${2:-2}
log=$dir/ctest-output.txt
(cd "$dir" && ctest --output-on-failure -j "$jobs") 2>&1 | tee "$log"
status=$?
if [ "$status" -ne 0 ]; then
  exit "$status"
fi
if grep -q '(Skipped)' "$log"; then
  # CTest keeps a skipped test's own words in its log: show them here.
  echo "Some tests could not run here and were skipped; what each needs:" >&2
  grep -h 'SKIPPED' "$dir/Testing/Temporary/LastTest.log" | sort -u >&2
  exit 1
fi
