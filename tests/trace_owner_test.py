#!/usr/bin/env python3
"""Linux: the trace in the user's state folder only where that folder is the
user's own and closed to everyone else.

The program runs from a folder it cannot write (as an installed program
cannot), so its trace goes to $XDG_STATE_HOME/logweld/, on a copy of
examples/recording. Each state folder below must give the join, exit 0,
and a trace only where the last column says so:
- logweld/ made by the user, mode 0700: the trace is there, holding what
  the error stream showed;
- logweld/ the user's, but open to others (0755): no trace;
- logweld/ a link, even to a folder of the user's own, 0700 (another
  user who may write the state folder could have put it there, pointing
  anywhere): no trace, nothing written there;
- logweld/ another user's, mode 0777, and another user's, mode 0755,
  holding a SpliceTrace.txt that everyone may write: no trace, and that
  file as it was.
Another user's folder is shown by our FUSE disk (tests/failing_disk.py
--owner), for root and for a normal user alike; without FUSE open to the
user it says SKIPPED, why and what to do, and exits 77.
"""

import os
import shutil
import subprocess
import sys

from test_support import (SKIP, Checks, fuse_unavailable, mounted_disk,
                          parse_options, read_only)

PLANTED = b"Another user's file, open to every user.\n"
OTHER_USER = 65534

# (what the state folder is, how logweld/ is made, whether it is shown as
# another user's, whether the trace is to be written there)
SCENARIOS = [
    ("the user's own, 0700", "own-0700", False, True),
    ("the user's own, open to others (0755)", "own-0755", False, False),
    ("a link to a folder of the user's own", "link", False, False),
    ("another user's, 0777", "own-0777", True, False),
    ("another user's, 0755, with a trace planted", "planted", True, False),
]


def make_state(state, how):
    """Makes the folder logweld/ in `state` as `how` says."""
    folder = os.path.join(state, "logweld")
    if how == "link":
        elsewhere = os.path.join(state, "elsewhere")
        os.mkdir(elsewhere)
        os.chmod(elsewhere, 0o700)
        os.symlink("elsewhere", folder)
        return
    os.mkdir(folder)
    if how == "planted":
        with open(os.path.join(folder, "SpliceTrace.txt"), "wb") as f:
            f.write(PLANTED)
        os.chmod(os.path.join(folder, "SpliceTrace.txt"), 0o666)
        os.chmod(folder, 0o755)
    else:
        os.chmod(folder, int(how.split("-")[1], 8))


def run_one(options, work, label, how, others, wanted):
    """One run; returns what went wrong."""
    shutil.rmtree(work, ignore_errors=True)
    bin_dir = os.path.join(work, "bin")
    rec = os.path.join(work, "rec")
    source = os.path.join(work, "state-source")
    state = os.path.join(work, "state")
    os.makedirs(bin_dir)
    os.makedirs(source)
    shutil.copytree(options.recording, rec)
    program = os.path.join(bin_dir, "logweld")
    shutil.copy(options.program, program)
    make_state(source, how)
    before = snapshot(source)
    env = dict(os.environ, XDG_STATE_HOME=state)
    with read_only(bin_dir):
        if others:
            with mounted_disk(source, state,
                              ["--owner", str(OTHER_USER), "logweld"]):
                done = run_program(program, rec, env)
        else:
            os.rename(source, state)
            done = run_program(program, rec, env)
            os.rename(state, source)
    failures = []
    joined = os.path.exists(os.path.join(rec, "Playfile.log"))
    if done.returncode != 0 or not joined:
        failures.append("exit %d, %s" % (done.returncode,
                                         "a join" if joined else "no join"))
    trace = os.path.join(source, "logweld", "SpliceTrace.txt")
    if wanted:
        written = open(trace, "rb").read() if os.path.exists(trace) else None
        if written != done.stderr or b"Press ENTER" not in written:
            failures.append("no trace of the run in " + trace)
    elif snapshot(source) != before:
        failures.append("written in the state folder: %s" %
                        sorted(set(snapshot(source).items()) -
                               set(before.items())))
    if os.listdir(bin_dir) != ["logweld"]:
        failures.append("written beside the program: %s" %
                        os.listdir(bin_dir))
    if not failures:
        shutil.rmtree(work, ignore_errors=True)
    return [label + ": " + failure for failure in failures]


def run_program(program, rec, env):
    return subprocess.run([program, "Record005.log"], cwd=rec, env=env,
                          input=b"\n", capture_output=True, timeout=60)


def snapshot(root):
    """Every file below root (links not followed) and its bytes."""
    found = {}
    for folder, dirs, files in os.walk(root):
        for name in files + [d for d in dirs
                             if os.path.islink(os.path.join(folder, d))]:
            path = os.path.join(folder, name)
            if os.path.islink(path):
                found[path] = "-> " + os.readlink(path)
            else:
                with open(path, "rb") as f:
                    found[path] = f.read()
    return found


def main():
    options = parse_options(__doc__, "program", "recording", "work")
    reason = fuse_unavailable()
    if reason:
        print("SKIPPED: cannot show a folder as another user's here: " +
              reason)
        return SKIP
    work = os.path.join(os.path.abspath(options.work), "trace-owner")
    checks = Checks()
    for label, how, others, wanted in SCENARIOS:
        for failure in run_one(options, work, label, how, others, wanted):
            checks.expect(False, failure)
    if not checks.failures:
        print("state folder: the trace only in the user's own, closed "
              "folder; %d kinds of folder" % len(SCENARIOS))
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
