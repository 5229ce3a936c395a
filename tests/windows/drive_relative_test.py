#!/usr/bin/env python3
"""Windows: a named file given relative to a drive's current folder.

`logweld Z:Record005.log` while drive C: is current names Record005.log in
Z:'s current folder, as Windows reads such a path. Runs logweld.exe under
Wine through cmd, which keeps each drive's current folder: cd into the
copy of examples/recording on Z:, then to C:\\, then the program. The base
directory must be "Z:" (that drive's current folder): "Path = Z:", every
file of the recording found there, and Playfile.log written there, byte
for byte the join of a plain run in the folder itself; nothing on C:.

On the current drive, the current folder is the program's own, whatever
cmd keeps for the drive: cd into another recording's folder on Z:, then
`start /D` the program in the recording's folder with Z:Record005.log.
The join must be the recording's, written there, and nothing written in
the other folder (whose own Record005.log, with Record004.log missing,
joins otherwise).
"""

import os
import shutil
import subprocess
import sys

# The tests' shared helpers, in tests/support.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                os.pardir, "support"))
from test_support import Checks, parse_options


def wine_path(path):
    """The path as Wine shows the Linux root: drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def main():
    options = parse_options(__doc__, "program", "recording", "work", "wine")
    work = os.path.join(os.path.abspath(options.work), "drive-relative")
    shutil.rmtree(work, ignore_errors=True)
    plain = os.path.join(work, "plain")
    rec = os.path.join(work, "rec")
    shutil.copytree(options.recording, plain)
    shutil.copytree(options.recording, rec)
    program = os.path.join(work, "logweld.exe")
    shutil.copy(options.program, program)
    checks = Checks()

    done = subprocess.run([options.wine, program, "Record005.log"], cwd=plain,
                          input=b"\n", capture_output=True, timeout=120)
    checks.expect(done.returncode == 0, "the plain run failed: %d\n%s" %
                  (done.returncode, done.stderr.decode("utf-8", "replace")))
    with open(os.path.join(plain, "Playfile.log"), "rb") as f:
        reference = f.read()

    drive_c = os.path.join(os.environ.get("WINEPREFIX", ""), "drive_c")
    before = set(os.listdir(drive_c)) if os.path.isdir(drive_c) else set()
    def run_batch(name, lines, label):
        """Runs the lines as a batch file through cmd (so that cmd reads the
        quotes itself): the error stream; the exit checked to be 0."""
        with open(os.path.join(work, name), "w", newline="\r\n") as f:
            f.write("".join("@%s\n" % line for line in lines))
        try:
            done = subprocess.run([options.wine, "cmd", "/c", name],
                                  cwd=work, input=b"\n", capture_output=True,
                                  timeout=120)
            code, errors = done.returncode, done.stderr.replace(b"\r", b"")
        except subprocess.TimeoutExpired as expired:
            code, errors = None, (expired.stderr or b"").replace(b"\r", b"")
        checks.expect(code == 0, "%s: exit %s:\n%s" % (
            label, "none within 120 s" if code is None else code,
            errors.decode("utf-8", "replace")))
        return errors

    def joined_in(folder, label):
        """Checks that Playfile.log in `folder` is the reference join, and
        takes it away."""
        play = os.path.join(folder, "Playfile.log")
        joined = None
        if os.path.exists(play):
            with open(play, "rb") as f:
                joined = f.read()
            os.remove(play)
        checks.expect(joined == reference, "%s: Playfile.log there: %s" % (
            label, "none" if joined is None else "another join"))

    errors = run_batch("run.bat", ['cd /d "%s"' % wine_path(rec),
                                   "cd /d C:\\",
                                   '"%s" Z:Record005.log' % wine_path(program)],
                       "Z: not current")
    checks.expect(b"\nPath = Z:\n" in errors,
                  "no \"Path = Z:\":\n" + errors.decode("utf-8", "replace"))
    joined_in(rec, "Z: not current")
    after = set(os.listdir(drive_c)) if os.path.isdir(drive_c) else set()
    checks.expect(after == before, "new on C:: %s" % sorted(after - before))

    # The current drive: its current folder, not what cmd keeps for it.
    other = os.path.join(work, "other")
    shutil.copytree(options.recording, other)
    os.remove(os.path.join(other, "Record004.log"))
    # Not "start.bat": cmd /c would take that for its own start command.
    run_batch("in_recording.bat",
              ['cd /d "%s"' % wine_path(other),
               'start "" /D "%s" /B /WAIT "%s" Z:Record005.log' %
               (wine_path(rec), wine_path(program))],
              "started in the recording's folder")
    joined_in(rec, "started in the recording's folder")
    checks.expect(not os.path.exists(os.path.join(other, "Playfile.log")),
                  "started in the recording's folder: the other folder's "
                  "recording was joined")
    if not checks.failures:
        print("Z:Record005.log with C: current: Path = Z:, the whole join "
              "in Z:'s folder; with Z: current, in the current folder")
        shutil.rmtree(work, ignore_errors=True)
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
