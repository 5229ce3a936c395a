#!/usr/bin/env python3
"""What the program must tolerate from the system, end to end.

The example recording is joined with tests/doubles/system_quirks.cpp preloaded,
which makes system calls fail as some systems make them fail though
nothing is wrong: every third read() interrupted by a signal (EINTR), and
the directory's fsync() refused as file systems that cannot sync a
directory refuse it (EINVAL on some, EBADF on others), reads and writes of
plain files taken in parts of 1000 bytes, as network and FUSE file systems
take them, errno left set by a readdir() that succeeded. Each run must join
the example exactly as a plain run does, exit 0, and say nothing more.
"""

import errno
import os
import shutil
import subprocess
import sys

# The tests' shared helpers, in tests/support.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                os.pardir, "support"))
from test_support import Checks, parse_options

QUIRKS = [
    ("reads interrupted by a signal", {"LOGWELD_EINTR_EVERY": "3"}),
    ("directory sync refused (EINVAL)",
     {"LOGWELD_DIRECTORY_FSYNC": str(errno.EINVAL)}),
    ("directory sync refused (EBADF)",
     {"LOGWELD_DIRECTORY_FSYNC": str(errno.EBADF)}),
    ("reads and writes taken 1000 bytes at a time",
     {"LOGWELD_PARTS": "1000"}),
    ("errno left set by a readdir() that gave an entry",
     {"LOGWELD_READDIR_STRAY": str(errno.EIO)}),
]


def join(program, recording, work, environment):
    """One run on a fresh copy: (exit code, error stream, Playfile.log)."""
    rec = os.path.join(work, "rec")
    shutil.rmtree(rec, ignore_errors=True)
    shutil.copytree(recording, rec)
    done = subprocess.run([program, "Record005.log"], cwd=rec, input=b"\n",
                          capture_output=True, timeout=60,
                          env=dict(os.environ, **environment))
    play = os.path.join(rec, "Playfile.log")
    joined = None
    if os.path.exists(play):
        with open(play, "rb") as f:
            joined = f.read()
    return done.returncode, done.stderr, joined


def main():
    options = parse_options(__doc__, "program", "quirks", "recording",
                            "work")
    work = os.path.join(os.path.abspath(options.work), "tolerance")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    program = os.path.join(work, "logweld")
    shutil.copy(options.program, program)
    checks = Checks()
    code, errors, reference = join(program, options.recording, work, {})
    checks.expect(code == 0, "the plain run failed: %d" % code)
    for label, quirk in QUIRKS:
        quirk = dict(quirk, LD_PRELOAD=os.path.abspath(options.quirks))
        code, shown, joined = join(program, options.recording, work, quirk)
        checks.expect(code == 0 and joined == reference and shown == errors,
                      "%s: exit %d, %s:\n%s" % (
                          label, code,
                          "the same join" if joined == reference else
                          "another join or none",
                          shown.decode("utf-8", "replace")[-400:]))
    # Not a quirk but a failure: the run must end with it, and say why.
    failing = {"LOGWELD_READDIR_ERROR": str(errno.EIO),
               "LD_PRELOAD": os.path.abspath(options.quirks)}
    code, shown, joined = join(program, options.recording, work, failing)
    said = ("Error reading Record*.log\n  %s\n" %
            os.strerror(errno.EIO)).encode()
    checks.expect(code == 1 and joined is None and said in shown,
                  "a folder whose listing fails (EIO): exit %d:\n%s" %
                  (code, shown.decode("utf-8", "replace")[-400:]))
    # A folder whose sync is refused, on a file system whose own sync then
    # fails: the run fails, its words saying both, and no result stays.
    failing = {"LOGWELD_DIRECTORY_FSYNC": str(errno.EINVAL),
               "LOGWELD_SYNCFS": str(errno.EIO),
               "LD_PRELOAD": os.path.abspath(options.quirks)}
    code, shown, joined = join(program, options.recording, work, failing)
    said = ("Cannot write 'Playfile.log'.\n  %s (the whole file system's "
            "sync, as the folder's own was refused: %s)\n" % (
                os.strerror(errno.EIO), os.strerror(errno.EINVAL))).encode()
    checks.expect(code == 1 and joined is None and said in shown,
                  "a refused folder sync whose file system's sync fails: "
                  "exit %d:\n%s" % (code, shown.decode("utf-8",
                                                        "replace")[-400:]))
    if not checks.failures:
        print("tolerated: " + "; ".join(label for label, _ in QUIRKS) +
              "; a failing folder listing ends the run, saying why; so "
              "does a folder sync refused whose file system's sync fails")
        shutil.rmtree(work, ignore_errors=True)
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
