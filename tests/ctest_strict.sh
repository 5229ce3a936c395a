#!/usr/bin/env bash
# Runs CTest in a build directory. A test that was skipped (it could not
# run here: no root to mount a file system, say) fails the run too, after
# CTest has said which and the test has said why.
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
  echo "Some tests could not run here and were skipped (see above);" \
       "the whole suite needs root, as CI has." >&2
  exit 1
fi
