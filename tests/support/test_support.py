"""What the end-to-end test scripts share: a list of checks that failed, and
the FUSE disk of our own (tests/doubles/failing_disk.py), mounted for a block of
code and unmounted however the block ends."""

import argparse
import contextlib
import os
import shutil
import stat
import subprocess
import time

# Exit code of a test that cannot run here; CTest shows it as skipped.
SKIP = 77
# The FUSE disk needs Debian's python3-fusepy, hence Debian's interpreter.
DEBIAN_PYTHON = "/usr/bin/python3"


class Checks:
    """Counts the checks that failed, printing each."""

    def __init__(self):
        self.failures = 0

    def expect(self, condition, message):
        if not condition:
            print("FAILED: " + message)
            self.failures += 1


# Where Debian puts the tools that only root usually runs (mkfs.fat,
# mount.exfat-fuse): not on a normal user's PATH, yet theirs to run.
SYSTEM_TOOL_DIRS = ["/usr/local/sbin", "/usr/sbin", "/sbin"]


def tool(name):
    """The full path of a program, looked up on PATH and then where Debian
    puts system tools; None where it is not installed."""
    path = os.pathsep.join([os.environ.get("PATH", os.defpath)] +
                           SYSTEM_TOOL_DIRS)
    return shutil.which(name, path=path)


def fuse_unavailable(need_fusepy=True):
    """Why this user cannot mount a FUSE file system here (our disk, with
    need_fusepy), naming what to do about it; None when it can."""
    if not os.path.exists("/dev/fuse"):
        return "no /dev/fuse: as root, run modprobe fuse"
    if not os.access("/dev/fuse", os.R_OK | os.W_OK):
        return ("/dev/fuse is not open to this user (Debian opens it to "
                "every user; as root, run chmod 0666 /dev/fuse), or run "
                "the tests as root")
    fusermount = shutil.which("fusermount")
    if fusermount is None:
        return "no fusermount: as root, run apt-get install fuse"
    if os.geteuid() != 0 and not os.stat(fusermount).st_mode & stat.S_ISUID:
        return (fusermount + " is not set-uid: as root, run chmod u+s " +
                fusermount + ", or run the tests as root")
    if need_fusepy and subprocess.run(
            [DEBIAN_PYTHON, "-c", "import fusepy"],
            capture_output=True).returncode != 0:
        return "python3-fusepy is not installed: run make deps as root"
    return None


@contextlib.contextmanager
def mounted_disk(source, mount, disk_args):
    """Mounts tests/doubles/failing_disk.py over `source` at `mount` (made if
    missing) with its further arguments, for the block; raises RuntimeError
    if it does not mount within 20 seconds."""
    os.makedirs(mount, exist_ok=True)
    here = os.path.dirname(os.path.abspath(__file__))
    server = subprocess.Popen(
        [DEBIAN_PYTHON, os.path.join(here, os.pardir, "doubles",
                                    "failing_disk.py"), source, mount]
        + disk_args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 20
        while not os.path.ismount(mount) and time.monotonic() < deadline:
            time.sleep(0.05)
        if not os.path.ismount(mount):
            raise RuntimeError("our disk did not mount at " + mount)
        yield mount
    finally:
        subprocess.run(["fusermount", "-u", mount], capture_output=True)
        server.wait(timeout=20)


@contextlib.contextmanager
def read_only(folder):
    """The folder read-only for this user while the block runs (a read-only
    bind mount as root, whom permissions do not stop; mode 0555 for a
    normal user)."""
    if os.geteuid() == 0:
        subprocess.run(["mount", "--bind", folder, folder], check=True)
        try:
            subprocess.run(["mount", "-o", "remount,bind,ro", folder],
                           check=True)
            yield
        finally:
            subprocess.run(["umount", folder], check=True)
    else:
        os.chmod(folder, 0o555)
        try:
            yield
        finally:
            os.chmod(folder, 0o755)


def parse_options(doc, *names):
    """The command line of a test script: each of `names` (program,
    recording, work, wine, helper) as a required --NAME; the script's doc
    string's first line describes it."""
    parser = argparse.ArgumentParser(description=doc.split("\n")[0])
    for name in names:
        parser.add_argument("--" + name, required=True)
    return parser.parse_args()
