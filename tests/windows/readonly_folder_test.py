#!/usr/bin/env python3
"""Windows: logweld.exe in a folder its user cannot write.

A program under Program Files, or on a read-only share, cannot write its
trace beside itself. Runs logweld.exe under Wine from a folder made
read-only (a read-only bind mount as root, whom permissions do not stop;
mode 0555 for a normal user) on a copy of examples/recording: the join is
made, nothing is written beside the program, and the trace is in
%LOCALAPPDATA%\\Logweld\\SpliceTrace.txt, holding what the error stream
showed. Then the same folder writable again: the trace is beside the
program, as always.
"""

import os
import shutil
import subprocess
import sys

# The tests' shared helpers, in tests/support.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                os.pardir, "support"))
from test_support import Checks, parse_options, read_only


def wine_output(wine, *command):
    done = subprocess.run([wine] + list(command), capture_output=True,
                          timeout=120)
    return done.stdout.decode("utf-8", "replace").strip()


def main():
    options = parse_options(__doc__, "program", "recording", "work", "wine")
    work = os.path.join(os.path.abspath(options.work), "readonly-folder")
    shutil.rmtree(work, ignore_errors=True)
    bin_dir = os.path.join(work, "bin")
    rec = os.path.join(work, "rec")
    os.makedirs(bin_dir)
    shutil.copytree(options.recording, rec)
    program = os.path.join(bin_dir, "logweld.exe")
    shutil.copy(options.program, program)
    checks = Checks()

    local = wine_output(options.wine, "cmd", "/c", "echo %LOCALAPPDATA%")
    user_trace = os.path.join(wine_output(options.wine, "winepath", "-u",
                                          local), "Logweld", "SpliceTrace.txt")
    if os.path.exists(user_trace):
        os.remove(user_trace)

    def join():
        done = subprocess.run([options.wine, program, "Record005.log"],
                              cwd=rec, input=b"\n", capture_output=True,
                              timeout=120)
        play = os.path.join(rec, "Playfile.log")
        joined = os.path.exists(play)
        if joined:
            os.remove(play)
        return done.returncode, joined, done.stderr.replace(b"\r", b"")

    with read_only(bin_dir):
        code, joined, errors = join()
    checks.expect(code == 0 and joined, "read-only folder: exit %d, %s" %
                  (code, "a join" if joined else "no join"))
    checks.expect(os.listdir(bin_dir) == ["logweld.exe"],
                  "written beside the program: %s" % os.listdir(bin_dir))
    trace = None
    if os.path.exists(user_trace):
        with open(user_trace, "rb") as f:
            trace = f.read().replace(b"\r", b"")
    checks.expect(trace == errors and b"Press ENTER" in errors,
                  "no trace of the run in %s" % user_trace)

    if os.path.exists(user_trace):
        os.remove(user_trace)
    code, joined, errors = join()
    beside = os.path.join(bin_dir, "SpliceTrace.txt")
    checks.expect(code == 0 and os.path.exists(beside) and
                  not os.path.exists(user_trace),
                  "writable folder: the trace is not beside the program")
    if not checks.failures:
        print("read-only program folder: the trace in %%LOCALAPPDATA%%"
              "\\Logweld (%s); writable: beside the program" % user_trace)
        shutil.rmtree(work, ignore_errors=True)
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
