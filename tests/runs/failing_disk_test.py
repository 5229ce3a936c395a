#!/usr/bin/env python3
"""What a failing disk does to a join, through the kernel's own paths.

Mounts tests/doubles/failing_disk.py (a FUSE file system of our own) over a copy of
examples/recording and runs the program there, once for each of:
- Record004.log fails after its first kilobyte: "Error reading
  Record004.log" in place of its summary line, and why ("Input/output
  error");
- a found file whose open fails with an I/O error, Logs00/Record002.log:
  "Cannot open Logs00/Record002.log", and why, in its place in the
  search, never a join without it;
- a found file whose size the disk says is 100 bytes more than its reads
  give, Record004.log: "Error reading Record004.log", the read having
  ended early, never a scan of what was read taken for the whole file.
Each run must end with the usage text and exit code 1, and leave no
Playfile.log and no temporary file. Files that change between the search
and the copy, and found files refused for other reasons, are the failure
sweep's (driver/failure_sweep_test.cpp), on both platforms. Without FUSE
open to the user (or root) or Debian's python3-fusepy it says SKIPPED, why
and what to do, and exits 77, which CTest shows as a skipped test.
"""


import argparse
import os
import shutil
import subprocess
import sys

# The tests' shared helpers, in tests/support.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                os.pardir, "support"))
from test_support import SKIP, fuse_unavailable, mounted_disk

READ_ERROR = b"""Logweld version 2.4
Path = 
Record005.log, type=d4,start=00004c00 @ 1/4,type=00,end=ffffffff @ 0/0
Searching for files.  This takes a while.
-1 
Record001.log, type=c8,start=00000001 @ 2/1,type=d3,end=00005000 @ 23/4
Error reading Record004.log
  Input/output error
Usage:
"""

# What goes wrong, how the disk is told to do it, and the last two lines
# before the usage text, the message and its reason (or, for the read
# error, the whole start of the error stream).
SCENARIOS = [
    ("read error", ["Record004.log", "1024"], READ_ERROR),
    ("found file with an I/O error on open",
     ["--deny", "Logs00/Record002.log", "EIO"],
     b"Cannot open Logs00/Record002.log\n  Input/output error"),
    ("found file that reads shorter than its size",
     ["--larger", "Record004.log", "100"],
     b"Error reading Record004.log\n  the read ended early: %d bytes of %d"),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--recording", required=True)
    parser.add_argument("--work", required=True)
    options = parser.parse_args()
    reason = fuse_unavailable()
    if reason:
        print("SKIPPED: cannot mount a failing disk here: " + reason)
        return SKIP
    failures = []
    record4 = os.path.getsize(os.path.join(options.recording,
                                           "Record004.log"))
    for label, disk_args, expected in SCENARIOS:
        if b"%d" in expected:
            expected = expected % (record4, record4 + 100)
        failures += [label + ": " + failure for failure in
                     run_on_disk(options, disk_args, expected)]
    for failure in failures:
        print("FAILED: " + failure)
    if not failures:
        print("read errors, unopenable and short files: reported, exit 1, nothing left")
    return 1 if failures else 0


def last_message(errors):
    """The message and its reason, the last two lines before the usage."""
    before = errors.split(b"Usage:\n")[0].rstrip(b"\n")
    return b"\n".join(before.rsplit(b"\n", 2)[-2:])


def run_on_disk(options, disk_args, expected):
    """One run on the failing disk; returns what went wrong."""
    work = os.path.join(os.path.abspath(options.work), "failing-disk")
    shutil.rmtree(work, ignore_errors=True)
    source = os.path.join(work, "source")
    mount = os.path.join(work, "stick")
    shutil.copytree(options.recording, source)
    program = os.path.join(work, "logweld")
    shutil.copy(options.program, program)
    with mounted_disk(source, mount, disk_args):
        done = subprocess.run([program, "Record005.log"], cwd=mount,
                              input=b"\n", capture_output=True, timeout=60)
        left = sorted(set(os.listdir(source)) -
                      set(os.listdir(options.recording)))
    failures = []
    if done.returncode != 1:
        failures.append("exit code %d, not 1" % done.returncode)
    if expected.endswith(b"Usage:\n"):
        shown = done.stderr.startswith(expected)
    else:
        shown = last_message(done.stderr) == expected
    if not shown:
        failures.append("standard error:\n" + done.stderr.decode("latin-1"))
    if left:
        failures.append("files left: %s" % left)
    if not failures:
        shutil.rmtree(work, ignore_errors=True)
    return failures


if __name__ == "__main__":
    sys.exit(main())
