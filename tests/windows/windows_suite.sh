#!/bin/sh
# Cross-builds logweld.exe and its tests with MinGW-w64 and runs them under
# Wine; fails, saying what to install, when either is missing.
set -eu
jobs=${1:-2}
compiler=x86_64-w64-mingw32-g++-posix
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
if ! command -v "$compiler" >/dev/null 2>&1 || [ ! -x "$wine" ]; then
  echo "The Windows suite cannot run: $compiler or $wine is not" \
       "installed (apt-get install g++-mingw-w64-x86-64-posix wine64)." >&2
  exit 1
fi
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
cmake --build build-windows -j "$jobs"
# One persistent wineserver for the whole run keeps every test fast.
export WINEDEBUG=-all
# Names outside ASCII reach Wine as UTF-8.
export LANG=C.UTF-8
export WINEPREFIX="${WINEPREFIX:-$PWD/build-windows/wineprefix}"
mkdir -p "$WINEPREFIX"
"$wineserver" -p >/dev/null 2>&1 </dev/null || true
# Set the prefix up now, with its output going nowhere: the helper processes
# that Wine starts on first use live on and would hold the test runner's
# output pipes open.
"$wine" wineboot --init >/dev/null 2>&1 </dev/null || true
status=0
tests/ctest_strict.sh build-windows "$jobs" || status=$?
"$wineserver" -k >/dev/null 2>&1 || true
exit $status
