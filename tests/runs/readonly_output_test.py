#!/usr/bin/env python3
"""A recording in a folder where nothing can be made: said before the search.

A write-protected SD card or a read-only share holds a large recording: the
run must say "Cannot open 'Playfile.log' for writing." with the system's
reason at once, before it searches and scans every file (minutes on a slow
card), and leave nothing behind. Makes a copy of examples/recording with
many more record files (10,000 that belong to no chain, in Logs02 to
Logs11), makes its folder read-only (a read-only bind mount as root, whom
permissions do not stop; mode 0555 for a normal user) and runs the program
there: exit 1, that message and reason, no search begun ("Searching for
files" never shown), the folder as it was. Prints the time to the failure
beside the time the same recording's join takes once writable.
"""

import errno
import os
import shutil
import subprocess
import sys
import time

# The tests' shared helpers, in tests/support.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                os.pardir, "support"))
from test_support import Checks, parse_options, read_only

DECOY = b"00000001 0000 0000 00c8 00000000\n00000002 0010 0020 0001 00000000\n"


def run(program, rec):
    started = time.monotonic()
    done = subprocess.run([program, "Record005.log"], cwd=rec, input=b"\n",
                          capture_output=True, timeout=300)
    return done, time.monotonic() - started


def main():
    options = parse_options(__doc__, "program", "recording", "work")
    work = os.path.join(os.path.abspath(options.work), "readonly-output")
    shutil.rmtree(work, ignore_errors=True)
    rec = os.path.join(work, "rec")
    shutil.copytree(options.recording, rec)
    for folder in range(2, 12):
        logs = os.path.join(rec, "Logs%02d" % folder)
        os.makedirs(logs)
        for n in range(1000):
            with open(os.path.join(logs, "Record%04d.log" % n), "wb") as f:
                f.write(DECOY)
    program = os.path.join(work, "logweld")
    shutil.copy(options.program, program)
    checks = Checks()
    listing = sorted(os.listdir(rec))
    with read_only(rec):
        failed, failing_time = run(program, rec)
        left = sorted(os.listdir(rec))
    errors = failed.stderr.decode("utf-8", "replace")
    said = "Cannot open 'Playfile.log' for writing.\n  %s\n" % os.strerror(
        errno.EROFS if os.geteuid() == 0 else errno.EACCES)
    checks.expect(failed.returncode == 1 and said in errors,
                  "exit %d, not %r:\n%s" % (failed.returncode, said,
                                            errors[-600:]))
    checks.expect("Searching for files" not in errors,
                  "the search began before the output was found impossible:"
                  "\n" + errors[-600:])
    checks.expect(left == listing, "the folder changed: %s" %
                  sorted(set(left) ^ set(listing)))
    joined, joining_time = run(program, rec)
    checks.expect(joined.returncode == 0, "the writable folder's join "
                  "failed: %d" % joined.returncode)
    print("a read-only folder: failed in %.3f s; the same recording's join "
          "takes %.3f s" % (failing_time, joining_time))
    if not checks.failures:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
