#!/usr/bin/env python3
"""Joins the example recording on the file systems it travels on.

Mounts a FAT and an exFAT volume through FUSE from image files, copies
examples/recording onto each, runs the program there and requires exit 0,
a Playfile.log equal byte for byte to the join made in a directory of the
build's own file system, the record files unchanged and nothing else left
behind. Where strace is installed, also requires that the join in the
build's directory syncs the directory after giving the result its name.

Mounting needs /dev/fuse open to the user (or root), the set-uid
fusermount, and the packages fusefat, dosfstools, exfat-fuse and
exfatprogs. The exFAT volume is mounted from the image file itself, with
no loop device, so that a user who is not root can run the test too:
mount.exfat-fuse asks FUSE for options only root may use, and the small
library tests/doubles/fuse_user_options.cpp, preloaded into it, leaves them out.
Without what it needs the test says SKIPPED with the reason and what to do,
and exits 77, which CTest shows as a skipped test.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import time

# The tests' shared helpers, in tests/support.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                os.pardir, "support"))
from test_support import SKIP, fuse_unavailable, tool


class Unavailable(Exception):
    pass


def run(command, **kwargs):
    done = subprocess.run(command, capture_output=True, **kwargs)
    if done.returncode != 0:
        raise Unavailable("%s failed: %s" % (
            " ".join(command), (done.stderr or done.stdout).decode().strip()))
    return done


def snapshot(root):
    found = {}
    for dirpath, _, filenames in os.walk(root):
        for name in filenames:
            path = os.path.join(dirpath, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, root)] = f.read()
    return found


def join_in(directory, program, recording, prefix=(), env=None):
    """Copies the recording into `directory`, joins it there and returns
    the result's bytes, after checking what else the run left."""
    # Plain copies: FAT through FUSE takes no owners, modes or times.
    for dirpath, _, filenames in os.walk(recording):
        target = os.path.join(directory, os.path.relpath(dirpath, recording))
        os.makedirs(target, exist_ok=True)
        for name in filenames:
            shutil.copyfile(os.path.join(dirpath, name),
                            os.path.join(target, name))
    before = snapshot(directory)
    done = subprocess.run(list(prefix) + [program, "Record005.log"],
                          cwd=directory, input=b"\n", capture_output=True,
                          timeout=120, env=env)
    if done.returncode != 0:
        raise AssertionError("exit %d in %s:\n%s" % (
            done.returncode, directory, done.stderr.decode("latin-1")))
    after = snapshot(directory)
    result = after.pop("Playfile.log", None)
    if result is None or before != after:
        raise AssertionError("in %s: files changed or left: %s" % (
            directory, sorted(set(before) ^ set(after))))
    return result, done


class Volume:
    """A FUSE-mounted volume made from an image file."""

    def __init__(self, kind, work, user_options):
        self.kind = kind
        self.image = os.path.join(work, kind + ".img")
        self.mount = os.path.join(work, kind)
        self.user_options = user_options
        os.makedirs(self.mount, exist_ok=True)

    def __enter__(self):
        if self.kind == "fat":
            run([tool("mkfs.fat"), "-C", self.image, "16384"])
            run([tool("fusefat"), "-o", "rw+", self.image, self.mount])
        else:
            with open(self.image, "wb") as f:
                f.truncate(16 << 20)
            run([tool("mkfs.exfat"), self.image])
            run([tool("mount.exfat-fuse"), self.image, self.mount],
                env=dict(os.environ, LD_PRELOAD=self.user_options))
        return self

    def __exit__(self, *exc):
        for _ in range(20):
            if subprocess.run(["fusermount", "-u", self.mount],
                              capture_output=True).returncode == 0:
                break
            time.sleep(0.2)
        os.remove(self.image)


def check_mounting_possible():
    reason = fuse_unavailable(need_fusepy=False)
    if reason:
        raise Unavailable(reason)
    packages = {"mkfs.fat": "dosfstools", "fusefat": "fusefat",
                "mkfs.exfat": "exfatprogs", "mount.exfat-fuse": "exfat-fuse"}
    missing = [name for name in packages if tool(name) is None]
    if missing:
        raise Unavailable(
            "%s not installed: as root, run apt-get install %s" %
            (", ".join(missing), " ".join(packages[name] for name in missing)))


def check_directory_sync(program, recording, work):
    """The result's directory is synced after the result gets its name."""
    directory = os.path.join(work, "traced")
    trace = os.path.join(work, "strace.txt")
    join_in(directory, program, recording,
            ["strace", "-f", "-y", "-o", trace, "-e",
             "trace=fsync,link,linkat,rename,renameat,renameat2"],
            # The leak checker of a sanitized build cannot run under ptrace.
            dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))
    with open(trace) as f:
        lines = f.read().splitlines()
    named = [i for i, line in enumerate(lines)
             if re.search(r"(renameat2|linkat|link|rename)\(.*Playfile\.log\"",
                          line) and "= 0" in line]
    real_directory = os.path.realpath(directory)
    synced = [i for i, line in enumerate(lines)
              if re.search(r"fsync\(\d+<%s>\) = 0" % re.escape(real_directory),
                           line)]
    if not named or not synced or synced[-1] < named[-1]:
        raise AssertionError("no directory sync after the name was given:\n"
                             + "\n".join(lines))
    print("ext4-like directory: " + lines[named[-1]].split(" ", 1)[1])
    print("  then " + lines[synced[-1]].split(" ", 1)[1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--recording", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--fuse-user-options", required=True,
                        help="the library built from fuse_user_options.cpp")
    options = parser.parse_args()
    program = os.path.abspath(options.program)
    work = os.path.join(os.path.abspath(options.work), "volumes")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)

    reference, _ = join_in(os.path.join(work, "local"), program,
                           options.recording)
    if shutil.which("strace"):
        check_directory_sync(program, options.recording, work)
    else:
        print("strace is not installed: the directory sync is not watched")
    try:
        check_mounting_possible()
        for kind in ("fat", "exfat"):
            with Volume(kind, work,
                        os.path.abspath(options.fuse_user_options)) as volume:
                result, _ = join_in(volume.mount, program, options.recording)
                if result != reference:
                    raise AssertionError("the join on %s differs" % kind)
                print("%s: joined, %d bytes, equal to the local join" %
                      (kind, len(result)))
    except Unavailable as e:
        print("SKIPPED: cannot mount a volume here: %s" % e)
        return SKIP
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
