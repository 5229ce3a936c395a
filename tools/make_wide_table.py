#!/usr/bin/env python3
"""Writes report/wide_characters.inc: the characters a terminal shows two
columns wide, as ranges of code points, from the Unicode Character Database
that Debian ships in its unicode-data package:

- East_Asian_Width W (wide) and F (fullwidth), in EastAsianWidth.txt, with
  the file's own rule for the code points it does not list (unassigned ones
  in the CJK ideograph blocks and in planes 2 and 3 are W);
- Emoji_Presentation, in emoji/emoji-data.txt (shown as emoji, two wide).

Run it again when the Unicode data is newer:

    tools/make_wide_table.py [UNICODE_DATA_FOLDER] > report/wide_characters.inc
"""

import os
import re
import sys

# The blocks whose code points EastAsianWidth.txt does not list default to
# W ("@missing" lines of newer files say the same).
DEFAULT_WIDE = [(0x3400, 0x4DBF), (0x4E00, 0x9FFF), (0xF900, 0xFAFF),
                (0x20000, 0x2FFFD), (0x30000, 0x3FFFD)]

LINE = re.compile(r"^([0-9A-F]+)(?:\.\.([0-9A-F]+))?\s*;\s*(\w+)")


def ranges_with(path, values):
    """The code point ranges of a UCD file whose property is one of
    `values`, and the file's first line (its name and version)."""
    found = []
    with open(path, encoding="utf-8") as f:
        first = f.readline().strip("# \n")
        for line in f:
            match = LINE.match(line)
            if match and match.group(3) in values:
                start = int(match.group(1), 16)
                end = int(match.group(2) or match.group(1), 16)
                found.append((start, end))
    return first, found


def merged(ranges):
    result = []
    for start, end in sorted(ranges):
        if result and start <= result[-1][1] + 1:
            result[-1] = (result[-1][0], max(result[-1][1], end))
        else:
            result.append((start, end))
    return result


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode"
    width_file, wide = ranges_with(os.path.join(folder, "EastAsianWidth.txt"),
                                   {"W", "F"})
    emoji_file, emoji = ranges_with(
        os.path.join(folder, "emoji", "emoji-data.txt"),
        {"Emoji_Presentation"})
    table = merged(wide + emoji + DEFAULT_WIDE)
    print("// The characters a terminal shows two columns wide, as ranges of "
          "code points")
    print("// in order. Made by tools/make_wide_table.py from %s" % width_file)
    print("// (W and F) and %s (Emoji_Presentation); do not edit." %
          emoji_file)
    for start, end in table:
        print("{0x%x, 0x%x}," % (start, end))
    return 0


if __name__ == "__main__":
    sys.exit(main())
