#!/usr/bin/env python3
"""The manual page as a reader sees it, and every message explained there.

Renders doc/logweld.1 with mandoc -T utf8, as man shows it, and checks:
- no roff escape is left in the text (a \\(rs, \\e, \\f or \\* that the
  source meant as an escape shows as those characters);
- every message the program can print is named in DIAGNOSTICS: the formats
  given to report() and the routines that report through it (reportPiece,
  the search's failSearch) in the program's sources under driver/, report/,
  records/ and splice/, and the one line written before the trace exists.
  A message is named when each run of its literal text between conversions
  (%s, %d, %02x, ...) stands in DIAGNOSTICS, in order. So a new message
  without its explanation fails this test.
"""

import argparse
import glob
import os
import re
import subprocess
import sys

# Calls whose first argument is a message format.
FORMAT_CALL = re.compile(
    r'\b(?:report|reportPiece|failSearch)\(\s*((?:"(?:[^"\\]|\\.)*"\s*)+)')
# The message written to standard output before the trace exists.
CONSTANT = re.compile(r'\bkMessage\[\]\s*=\s*((?:"(?:[^"\\]|\\.)*"\s*)+)')
LITERAL = re.compile(r'"((?:[^"\\]|\\.)*)"')
CONVERSION = re.compile(r"%[-+ #0]*\d*(?:\.\d+)?(?:hh|h|ll|l|z)?[diouxXcsp%]")
# What a roff escape left in rendered text looks like.
LEFT_ESCAPE = re.compile(r"\\(?:\([a-zA-Z]{2}|\[[a-zA-Z]+\]|e|f[BIRP]|\*|&|-)")


def formats(source_root):
    """(file, format) for every message format in the program's sources."""
    found = []
    for folder in ("driver", "report", "records", "splice"):
        for path in sorted(glob.glob(os.path.join(source_root, folder,
                                                  "*.cpp"))):
            if path.endswith(("_test.cpp", "_perftest.cpp")):
                continue
            with open(path, encoding="utf-8") as f:
                text = f.read()
            for pattern in (FORMAT_CALL, CONSTANT):
                for match in pattern.finditer(text):
                    literal = "".join(LITERAL.findall(match.group(1)))
                    found.append((os.path.relpath(path, source_root),
                                  literal.encode().decode("unicode_escape")))
    return found


def plain(text):
    """Text with the typographic characters mandoc gives for ASCII ones put
    back, and every run of white space one space."""
    for fancy, ascii in (("\u2010", "-"), ("\u2212", "-"), ("\u2018", "'"),
                         ("\u2019", "'"), ("\u201c", '"'), ("\u201d", '"')):
        text = text.replace(fancy, ascii)
    return " ".join(text.split())


def named_in(fmt, diagnostics):
    """True when each literal run of `fmt` stands in `diagnostics`, in
    order."""
    at = 0
    for piece in CONVERSION.split(fmt):
        piece = plain(piece)
        if not piece:
            continue
        found = diagnostics.find(piece, at)
        if found < 0:
            return False
        at = found + len(piece)
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--source", required=True)
    options = parser.parse_args()
    page = os.path.join(options.source, "doc", "logweld.1")
    rendered = subprocess.run(["mandoc", "-T", "utf8", page],
                              capture_output=True, check=True).stdout
    # mandoc marks bold and underlined text by overstriking.
    text = re.sub(r".\x08", "", rendered.decode("utf-8"))
    failures = []
    for number, line in enumerate(text.split("\n"), 1):
        if LEFT_ESCAPE.search(line):
            failures.append("a roff escape is left in line %d: %s" %
                            (number, line.strip()))
    if "\nDIAGNOSTICS\n" not in text:
        failures.append("the manual page has no DIAGNOSTICS section")
    diagnostics = plain(text.split("\nDIAGNOSTICS\n", 1)[-1]
                        .split("\nEXAMPLES\n", 1)[0])
    messages = formats(options.source)
    if len(messages) < 20:
        failures.append("only %d message formats found in the sources" %
                        len(messages))
    for path, fmt in messages:
        if plain(CONVERSION.sub("", fmt)) and not named_in(fmt, diagnostics):
            failures.append("%s: %r is not explained in DIAGNOSTICS" %
                            (path, fmt))
    for failure in failures:
        print("FAILED: " + failure)
    if not failures:
        print("manual page: no escape left; %d message formats, each "
              "explained in DIAGNOSTICS" % len(messages))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
