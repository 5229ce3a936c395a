#!/usr/bin/env python3
"""Linux: the trace in the user's state folder only where that folder is the
user's own and no one else may write it, and nothing ever made or written
in a folder of another user's.

The program runs from a folder it cannot write (as an installed program
cannot), so its trace goes to $XDG_STATE_HOME/logweld/, on a copy of
examples/recording. Each state folder below must give the join, exit 0,
and a trace only where the last column says so:
- logweld/ made by the user, mode 0700, and made by the user with the
  usual umask, 0755: the trace is there, holding what the error stream
  showed;
- logweld/ the user's, but others of the group may write it (0775): no
  trace;
- logweld/ a link, even to a folder of the user's own, 0700 (another
  user who may write the state folder could have put it there, pointing
  anywhere): no trace, nothing written there;
- logweld/ another user's, mode 0777, and another user's, mode 0755,
  holding a SpliceTrace.txt that everyone may write: no trace, and that
  file as it was.
And a run given another user's home in HOME and XDG_STATE_HOME (as
`sudo -E` gives root the user's): nothing is made or written there, and
the trace goes to the state folder of the home the user database gives
the running user (which the test puts back as it was afterwards).
Another user's folder is shown by our FUSE disk (tests/doubles/failing_disk.py
--owner), for root and for a normal user alike; without FUSE open to the
user it says SKIPPED, why and what to do, and exits 77.
"""

import contextlib
import os
import pwd
import shutil
import subprocess
import sys

# The tests' shared helpers, in tests/support.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                os.pardir, "support"))
from test_support import (SKIP, Checks, fuse_unavailable, mounted_disk,
                          parse_options, read_only)

PLANTED = b"Another user's file, open to every user.\n"
OTHER_USER = 65534

# (what the state folder is, how logweld/ is made, whether it is shown as
# another user's, whether the trace is to be written there)
SCENARIOS = [
    ("the user's own, 0700", "own-0700", False, True),
    ("the user's own, readable by others (0755)", "own-0755", False, True),
    ("the user's own, writable by its group (0775)", "own-0775", False,
     False),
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


def prepare(options, work, source):
    """A fresh `work` with the program in bin/, a copy of the recording in
    rec/ and the folder `source` made; returns the three paths."""
    shutil.rmtree(work, ignore_errors=True)
    bin_dir = os.path.join(work, "bin")
    rec = os.path.join(work, "rec")
    os.makedirs(bin_dir)
    os.makedirs(source)
    shutil.copytree(options.recording, rec)
    program = os.path.join(bin_dir, "logweld")
    shutil.copy(options.program, program)
    return bin_dir, rec, program


def run_one(options, work, label, how, others, wanted):
    """One run; returns what went wrong."""
    source = os.path.join(work, "state-source")
    state = os.path.join(work, "state")
    bin_dir, rec, program = prepare(options, work, source)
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
    """Every file and folder below root (links not followed), with its bytes
    or what it is."""
    found = {}
    for folder, dirs, files in os.walk(root):
        for name in files + dirs:
            path = os.path.join(folder, name)
            if os.path.islink(path):
                found[path] = "-> " + os.readlink(path)
            elif os.path.isdir(path):
                found[path] = "folder"
            else:
                with open(path, "rb") as f:
                    found[path] = f.read()
    return found


@contextlib.contextmanager
def users_own_state():
    """The running user's own trace folder, by the user database's home, for
    the block; afterwards put back as it was (what the block made there
    removed, a trace that was there before written back)."""
    home = pwd.getpwuid(os.geteuid()).pw_dir
    folders = [os.path.join(home, ".local"),
               os.path.join(home, ".local", "state"),
               os.path.join(home, ".local", "state", "logweld")]
    made = [folder for folder in folders if not os.path.lexists(folder)]
    trace = os.path.join(folders[-1], "SpliceTrace.txt")
    before = None
    if os.path.isfile(trace):
        with open(trace, "rb") as f:
            before = f.read()
    try:
        yield trace
    finally:
        if before is not None:
            with open(trace, "wb") as f:
                f.write(before)
        elif os.path.isfile(trace):
            os.remove(trace)
        for folder in reversed(made):
            if os.path.isdir(folder):
                os.rmdir(folder)


def run_with_others_home(options, work):
    """HOME and XDG_STATE_HOME in another user's (empty) home: nothing made
    there, the trace in the user's own home's state folder."""
    source = os.path.join(work, "others-source")
    others = os.path.join(work, "others")
    bin_dir, rec, program = prepare(options, work, source)
    os.mkdir(os.path.join(source, "home"))
    home = os.path.join(others, "home")
    env = dict(os.environ, HOME=home,
               XDG_STATE_HOME=os.path.join(home, ".local", "state"))
    before = snapshot(source)
    with users_own_state() as trace, read_only(bin_dir):
        with mounted_disk(source, others,
                          ["--owner", str(OTHER_USER), "home"]):
            done = run_program(program, rec, env)
        written = None
        if os.path.isfile(trace):
            with open(trace, "rb") as f:
                written = f.read()
    failures = []
    if done.returncode != 0:
        failures.append("exit %d" % done.returncode)
    if snapshot(source) != before:
        failures.append("made or written in the other user's home: %s" %
                        sorted(set(snapshot(source)) - set(before)))
    if written != done.stderr or b"Press ENTER" not in done.stderr:
        failures.append("no trace of the run in " + trace)
    if not failures:
        shutil.rmtree(work, ignore_errors=True)
    return ["another user's home in HOME and XDG_STATE_HOME: " + failure
            for failure in failures]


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
    for failure in run_with_others_home(options, work):
        checks.expect(False, failure)
    if not checks.failures:
        print("state folder: the trace only in a folder of the user's own "
              "that no one else may write; %d kinds of folder, and another "
              "user's home left alone" % len(SCENARIOS))
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
