#!/bin/sh
# Checks that every C++ source and header of the tree is formatted as the
# root .clang-format says, with the clang-format of Debian 12's
# clang-format-14 package (tools/deps.sh installs it): another version
# formats some constructs otherwise. Lists what differs and fails.
#
#   tools/check_format.sh [SOURCE-FOLDER]
#
# To format a file: clang-format-14 -i FILE.
set -eu
cd "${1:-$(dirname "$0")/..}"
formatter=clang-format-14
if ! command -v "$formatter" >/dev/null 2>&1; then
  echo "check_format: $formatter is not installed" \
       "(apt-get install clang-format-14, or make deps)." >&2
  exit 1
fi
# The files git knows of, and new ones it does not ignore; every file
# where the tree is no checkout. The table of wide characters is
# generated (tools/make_wide_table.py) and kept as made.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  files=$(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h')
else
  files=$(find . -path './build*' -prune -o \( -name '*.cpp' -o -name '*.h' \) \
            -print)
fi
[ -n "$files" ] || { echo "check_format: no source files found" >&2; exit 1; }
count=$(printf '%s\n' "$files" | wc -l)
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
if ! printf '%s\n' "$files" | xargs "$formatter" --dry-run --Werror \
    --style=file 2>"$errors"; then
  grep -E '^[^ ].*: error:' "$errors" | cut -d: -f1 | sort -u |
    sed 's/^/not formatted: /' >&2
  echo "check_format: run $formatter -i on the files above." >&2
  exit 1
fi
echo "check_format: $count files formatted as .clang-format says."
