#!/usr/bin/env python3
"""No recording can drive the terminal the program writes to.

A recording whose folder holds a file named Record<ESC>]0;TITLE<BEL>.log
(which would set the window's title) and whose named file holds a line
<ESC>[2J<ESC>[Hcleared (which would clear the screen) is joined twice: once
with the error stream on a pseudo-terminal, once with it sent to a file.
On the terminal every control character arrives escaped (\\033, \\007);
in the file, and in the trace of both runs, the bytes are exactly those of
the names and lines.
"""

import argparse
import os
import pty
import shutil
import subprocess
import sys

NAMED = (b"00000001 0000 0000 00c8 00000000\n"
         b"\x1b[2J\x1b[Hcleared\n"
         b"00000002 0000 0000 0001 00000000\n")
TITLE_NAME = b"Record\x1b]0;TITLE\x07.log"


def run_on_terminal(program, cwd):
    """The run's error stream as a terminal shows it, and its exit code."""
    controller, terminal = pty.openpty()
    process = subprocess.Popen([program, "Record002.log"], cwd=cwd,
                               stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                               stderr=terminal)
    os.close(terminal)
    process.stdin.write(b"\n")
    process.stdin.close()
    shown = b""
    while True:
        try:
            chunk = os.read(controller, 65536)
        except OSError:  # the terminal is gone with the program
            break
        if not chunk:
            break
        shown += chunk
    os.close(controller)
    return shown.replace(b"\r\n", b"\n"), process.wait(timeout=60)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--work", required=True)
    options = parser.parse_args()
    work = os.path.join(os.path.abspath(options.work), "terminal")
    shutil.rmtree(work, ignore_errors=True)
    rec = os.path.join(work, "rec")
    os.makedirs(rec)
    program = os.path.join(work, "logweld")
    shutil.copy(options.program, program)
    with open(os.path.join(rec, "Record002.log"), "wb") as f:
        f.write(NAMED)
    with open(os.path.join(rec.encode(), TITLE_NAME), "wb") as f:
        f.write(b"00000003 0000 0000 00c8 00000000\n")
    trace_path = os.path.join(work, "SpliceTrace.txt")
    failures = []

    shown, code = run_on_terminal(program, rec)
    with open(trace_path, "rb") as f:
        trace_on_terminal = f.read()
    os.remove(os.path.join(rec, "Playfile.log"))
    with open(os.path.join(work, "stderr"), "wb") as err:
        redirected = subprocess.run([program, "Record002.log"], cwd=rec,
                                    input=b"\n", stdout=subprocess.DEVNULL,
                                    stderr=err)
    with open(os.path.join(work, "stderr"), "rb") as f:
        written = f.read()
    with open(trace_path, "rb") as f:
        trace_redirected = f.read()

    if code != 0 or redirected.returncode != 0:
        failures.append("exit codes %d and %d" % (code, redirected.returncode))
    for control in (b"\x1b", b"\x07"):
        if control in shown:
            failures.append("the terminal got a raw %r" % control)
    for escaped in (b"Record\\033]0;TITLE\\007.log, type=c8",
                    b"Illegal line encountered:\n\\033[2J\\033[Hcleared\n"):
        if escaped not in shown:
            failures.append("the terminal did not show %r" % escaped)
    if TITLE_NAME not in written or b"\x1b[2J\x1b[Hcleared\n" not in written:
        failures.append("the redirected error stream lost the raw bytes")
    if trace_redirected != written or trace_on_terminal != written:
        failures.append("a trace differs from the redirected error stream")
    for failure in failures:
        print("FAILED: " + failure)
    if not failures:
        print("terminal: control characters escaped; file and traces exact")
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
