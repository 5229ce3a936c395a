#!/usr/bin/env python3
"""The real program's own calls, replayed through the crash model.

Each scenario joins a copy of the example recording with the Linux
program under strace, which records every call that changes what a disk
may hold: files made, written, synced, renamed, linked and removed,
folders synced, the whole file system synced. The calls on the
recording's folder are turned into a list of changes and handed to
crash_replay (tests/crash/crash_replay.cpp), which, after every prefix of them,
checks every state the persistence models allow (the POSIX worst case,
ext4 data=ordered, FAT; tests/crash/crash_model.h): no Playfile.log or the join
byte for byte, every record file as it was, and after the run exited 0
its Playfile.log. It is the proof that the order of calls the simulated
system is given is the real program's: a change to the platform layer
that drops or reorders a sync fails it.

Scenarios, with tests/doubles/system_quirks.cpp preloaded where a file system
must be played: a plain folder (on ext4, xfs, btrfs, f2fs and tmpfs the
output is made without a name and linked at the end); that folder joined
by a user who is not root (as root, the test runs it as user 65534 in a
folder under /tmp that user owns), who before Linux 6.10 may not link a
descriptor and so links the file through /proc/self/fd; that way taken
on any kernel (the descriptor's link refused as then); one whose sync the
file system refuses (EINVAL); one without files without a name (a named
temporary file, renamed without replacing); one without a rename that
refuses to replace either (a second name, then the first removed); one
without links either (FAT: a look, then a plain rename); and that one
again as Linux's vfat (by its type): the whole file system synced first. The scans run on every core, the output is written on a
thread of its own: strace follows them all.
"""

import contextlib
import errno
import os
import re
import shutil
import subprocess
import sys
import tempfile

# The tests' shared helpers, in tests/support.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                os.pardir, "support"))
from test_support import Checks, parse_options

NO_TMPFILE = {"LOGWELD_NO_TMPFILE": str(errno.EOPNOTSUPP)}
# Each scenario: its name, the quirks it is played with, the models its
# changes go through, how the output must be named (the naming calls that
# succeeded) and the changes the run must end with (what makes the name
# durable). A scenario named BY_ANOTHER_USER is joined by a user who is not
# root.
BY_ANOTHER_USER = "a plain folder, joined by a user who is not root"
OTHER_USER = 65534
SCENARIOS = [
    ("a plain folder", {}, ["posix", "ext4"],
     ["link of the unnamed file"], ["syncfile 1000", "syncfolder ."]),
    # Before Linux 6.10 only a process with CAP_DAC_READ_SEARCH may link a
    # descriptor itself; others link the file through /proc/self/fd.
    ("a descriptor that may not be linked (not root, before Linux 6.10)",
     {"LOGWELD_NO_FD_LINK": str(errno.ENOENT)}, ["posix", "ext4"],
     ["link of the unnamed file through /proc"],
     ["syncfile 1000", "syncfolder ."]),
    (BY_ANOTHER_USER, {}, ["posix", "ext4"],
     ["link of the unnamed file"], ["syncfile 1000", "syncfolder ."]),
    ("a folder whose sync is refused (EINVAL)",
     {"LOGWELD_DIRECTORY_FSYNC": str(errno.EINVAL)}, ["posix", "ext4"],
     ["link of the unnamed file"], ["syncfile 1000", "syncall"]),
    ("no file without a name", dict(NO_TMPFILE), ["posix", "ext4"],
     ["rename without replacing"], ["syncfolder ."]),
    ("no rename that refuses to replace",
     dict(NO_TMPFILE, LOGWELD_NO_RENAMEAT2=str(errno.EINVAL)),
     ["posix", "ext4"], ["link of a named file"], ["syncfolder ."]),
    ("no links either (FAT)",
     dict(NO_TMPFILE, LOGWELD_NO_RENAMEAT2=str(errno.EINVAL),
          LOGWELD_NO_LINKS=str(errno.EPERM)), ["posix", "fat"],
     ["rename"], ["syncfolder ."]),
    # Linux's vfat, by its type as fstatfs gives it: the whole file system
    # synced before the folder, which its model (as the kernel) needs.
    ("Linux vfat",
     dict(NO_TMPFILE, LOGWELD_NO_RENAMEAT2=str(errno.EINVAL),
          LOGWELD_NO_LINKS=str(errno.EPERM), LOGWELD_FS_TYPE="0x4d44"),
     ["posix", "fat", "vfat"], ["rename"], ["syncall", "syncfolder ."]),
]

# Every call on a file or a descriptor, and the syncs: what is not among
# the calls played below and could change the folder fails the test.
TRACED = "%file,%desc,sync,syncfs"
# The calls that can change what a folder or a file in it holds.
CHANGING = {
    "open", "openat", "openat2", "creat", "write", "pwrite64", "writev",
    "pwritev", "pwritev2", "ftruncate", "truncate", "fallocate",
    "copy_file_range", "sendfile", "splice", "rename", "renameat",
    "renameat2", "link", "linkat", "symlink", "symlinkat", "unlink",
    "unlinkat", "mkdir", "mkdirat", "rmdir", "mknod", "mknodat", "chmod",
    "fchmod", "fchmodat", "chown", "fchown", "fchownat", "lchown",
    "utime", "utimes", "utimensat", "futimesat", "setxattr", "lsetxattr",
    "fsetxattr", "removexattr", "lremovexattr", "fremovexattr",
}
# Those played as changes (the rest of CHANGING fails on the folder).
PLAYED = {"open", "openat", "creat", "write", "pwrite64", "writev",
          "rename", "renameat", "renameat2", "link", "linkat", "unlink",
          "unlinkat"}

# Every call that may touch a record file, with its verdict: a record
# file is read, looked at and closed, never changed. A call of another name
# on a record file, or one whose verdict refuses its arguments, fails the
# test. The arguments as split_arguments gives them.
WRITING_FLAGS = ("O_WRONLY", "O_RDWR", "O_TRUNC", "O_APPEND", "O_CREAT",
                 "O_TMPFILE")


def _flags_read_only(position):
    return lambda args: len(args) > position and not any(
        flag in args[position] for flag in WRITING_FLAGS)


def _mapping_private(args):
    # mmap(addr, length, prot, flags, fd, offset): a shared mapping that
    # may be written writes the file.
    return len(args) > 3 and not ("PROT_WRITE" in args[2] and
                                  "MAP_SHARED" in args[3])


def _fcntl_harmless(args):
    return len(args) > 1 and args[1] in (
        "F_GETFL", "F_SETFL", "F_GETFD", "F_SETFD", "F_DUPFD",
        "F_DUPFD_CLOEXEC", "F_GETLK", "F_OFD_GETLK")


def _always(_):
    return True


RECORD_FILE_CALLS = {
    "open": _flags_read_only(1), "openat": _flags_read_only(2),
    "openat2": _flags_read_only(2),
    "read": _always, "pread64": _always, "readv": _always,
    "preadv": _always, "preadv2": _always, "lseek": _always,
    "close": _always, "fadvise64": _always, "fcntl": _fcntl_harmless,
    "mmap": _mapping_private, "dup": _always, "dup2": _always,
    "dup3": _always,
    "stat": _always, "lstat": _always, "fstat": _always,
    "newfstatat": _always, "statx": _always, "statfs": _always,
    "fstatfs": _always, "access": _always, "faccessat": _always,
    "faccessat2": _always, "readlink": _always, "readlinkat": _always,
    "getxattr": _always, "lgetxattr": _always, "fgetxattr": _always,
    "listxattr": _always, "llistxattr": _always, "flistxattr": _always,
}

# A call and what it returned: a number, an address (mmap's) in hex.
CALL = re.compile(r"^(\w+)\((.*)\)\s+=\s+(-?\d+|0x[0-9a-f]+)(?:<([^>]*)>)?")
# A descriptor as strace -y shows it; an unnamed file's path is its
# inode's ("#INODE"), followed by "(deleted)".
FD_PATH = re.compile(r"^(-?\d+|AT_FDCWD)<([^>]*)>(?:\(deleted\))?$")


def split_arguments(text):
    """The arguments of a call as strace prints them, split at the commas
    that separate them (not those inside quotes, <>, [] or {})."""
    out, depth, quoted, current = [], 0, False, ""
    for i, c in enumerate(text):
        if quoted:
            current += c
            if c == '"' and text[i - 1] != "\\":
                quoted = False
            continue
        if c == '"':
            quoted = True
        elif c in "<[{(":
            depth += 1
        elif c in ">]})":
            depth -= 1
        elif c == "," and depth == 0:
            out.append(current.strip())
            current = ""
            continue
        current += c
    if current.strip():
        out.append(current.strip())
    return out


def joined_calls(lines):
    """The calls in order, each call whole: strace splits a call that
    another thread interrupts into an unfinished and a resumed line."""
    waiting = {}
    for line in lines:
        pid, _, rest = line.partition(" ")
        rest = rest.strip()
        if rest.endswith("<unfinished ...>"):
            waiting[pid] = rest[:-len("<unfinished ...>")].rstrip()
            continue
        resumed = re.match(r"^<\.\.\. (\w+) resumed>(.*)$", rest)
        if resumed:
            rest = waiting.pop(pid, resumed.group(1) + "(") + resumed.group(2)
        yield rest


def changes_of(trace_lines, folder, record_files=()):
    """The changes the calls made in `folder` (tests/crash/crash_replay.cpp's
    lines), the calls that were not understood (a call on one of the
    `record_files`, paths relative to the folder, that RECORD_FILE_CALLS
    does not allow among them), and how the output was named, each naming
    call's way in words."""
    folder = os.path.realpath(folder)
    records = set(record_files)
    naming = []
    names = {}     # path in the folder -> file number
    unnamed = {}   # an unnamed file's descriptor path -> file number
    position = {}  # descriptor -> where its next write goes
    opened = {}    # descriptor -> the path strace gave it

    def number(path):
        """The file number of a path in the folder or of an unnamed
        file's descriptor path; None for a file the run did not make."""
        return names.get(path, unnamed.get(path))
    next_file = [1000]
    changes, unknown = [], []

    def inside(path):
        """`path` in the folder (given relative to it, the program's
        working folder, or whole), or None where it is elsewhere."""
        path = os.path.normpath(os.path.join(folder, path))
        if path == folder:
            return "."
        if path.startswith(folder + os.sep):
            return os.path.relpath(path, folder).replace(os.sep, "/")
        return None

    def at(directory, name):
        """A path given as a folder's descriptor and a name."""
        name = name.strip('"')
        if name.startswith("/"):
            return inside(name)
        match = FD_PATH.match(directory)
        return inside(os.path.join(match.group(2), name)) if match else None

    def descriptor(argument):
        """A descriptor's number and the path of the file it is open on
        (None for a pipe, a socket and the like, or no descriptor)."""
        match = FD_PATH.match(argument)
        if not match or not match.group(2).startswith("/"):
            return (match.group(1) if match else None), None
        return match.group(1), match.group(2)

    def touches(args):
        """Whether an argument names the folder or something in it: a
        descriptor, a path, or a name after a folder's descriptor."""
        for i, argument in enumerate(args):
            _, path = descriptor(argument)
            if path is not None and inside(path) is not None:
                return True
            if argument.startswith('"'):
                given = (at(args[i - 1], argument) if i > 0 and
                         FD_PATH.match(args[i - 1]) else
                         inside(argument.strip('"')))
                if given is not None:
                    return True
        return False

    def record_file_touched(args):
        """Whether an argument names one of the record files."""
        for i, argument in enumerate(args):
            _, path = descriptor(argument)
            if path is not None and inside(path) in records:
                return True
            if argument.startswith('"') and (
                    at(args[i - 1], argument) if i > 0 and
                    FD_PATH.match(args[i - 1]) else
                    inside(argument.strip('"'))) in records:
                return True
        return False

    for call in joined_calls(trace_lines):
        match = CALL.match(call)
        if not match:
            continue
        name, arguments, result, result_path = match.groups()
        args = split_arguments(arguments)
        # A call on a record file, whatever it returned: judged by the one
        # table.
        if records and (record_file_touched(args) or (
                result_path and inside(result_path) in records)):
            allowed = RECORD_FILE_CALLS.get(name)
            if allowed is None or not allowed(args):
                unknown.append(call)
            continue
        result = str(int(result, 0))
        if int(result) < 0:
            continue
        if name in CHANGING and name not in PLAYED and touches(args):
            unknown.append(call)
            continue
        if name in ("open", "openat", "creat"):
            flags = args[1] if name == "open" else (
                args[2] if name == "openat" else "O_CREAT")
            path = inside(result_path or "")
            position[result] = 0
            opened[result] = result_path
            # An existing file cut short, or one the run did not make
            # opened for writing: nothing the run may do to a record file.
            writing = any(flag in flags for flag in
                          ("O_WRONLY", "O_RDWR", "O_TRUNC", "O_APPEND"))
            made = "O_CREAT" in flags and "O_EXCL" in flags
            if path is not None and writing and "O_TMPFILE" not in flags \
                    and path not in names and not made:
                unknown.append(call)
                continue
            # A file made without a name (O_TMPFILE) is known by the path
            # strace gives its descriptor ("#INODE", for as long as it is
            # open), and played as a file of that name until the link that
            # names it: a model keeps it where the kernel would not, which
            # only ever makes the model the harder judge.
            if path is not None and "O_TMPFILE" in flags:
                unnamed[path] = next_file[0]
                next_file[0] += 1
                changes.append("create %s %d" % (path, unnamed[path]))
            elif path is not None and "O_CREAT" in flags and \
                    path not in names:
                names[path] = next_file[0]
                next_file[0] += 1
                changes.append("create %s %d" % (path, names[path]))
        elif name in ("write", "pwrite64", "writev"):
            fd, path = descriptor(args[0])
            path = inside(path) if path else None
            offset = (int(args[3]) if name == "pwrite64"
                      else position.get(fd, 0))
            if name != "pwrite64":
                position[fd] = offset + int(result)
            if path is not None and number(path) and int(result) > 0:
                changes.append("write %d %d %s" % (number(path), offset,
                                                   result))
            elif path is not None and int(result) > 0:
                unknown.append(call)  # a file the run did not make
        elif name in ("fsync", "fdatasync", "syncfs"):
            _, real = descriptor(args[0])
            path = inside(real) if real else None
            if name == "syncfs":
                changes.append("syncall")
            elif path is not None and os.path.isdir(real):
                changes.append("syncfolder %s" % path)
            elif path is not None and number(path):
                changes.append("syncfile %d" % number(path))
        elif name == "sync":
            changes.append("syncall")
        elif name in ("rename", "renameat", "renameat2", "link", "linkat"):
            if name in ("rename", "link"):
                source, target = (inside(a.strip('"')) for a in args[:2])
            else:
                source, target = at(args[0], args[1]), at(args[2], args[3])
            # An open file linked through /proc: the file its descriptor is.
            through_proc = re.match(r'^"/proc/self/fd/(\d+)"$',
                                    args[1] if name == "linkat" else "")
            if through_proc and through_proc.group(1) in opened:
                source = inside(opened[through_proc.group(1)] or "")
            if source is None or target is None:
                continue
            if number(source) is None:
                unknown.append(call)
                continue
            kind = "link" if name.startswith("link") else "rename"
            if kind == "rename":
                naming.append("rename without replacing"
                              if "RENAME_NOREPLACE" in arguments else
                              "rename")
            else:
                naming.append(
                    ("link of the unnamed file through /proc" if
                     through_proc else "link of the unnamed file")
                    if source in unnamed else "link of a named file")
            changes.append("%s %s %s" % (kind, source, target))
            names[target] = number(source)
            if kind == "rename":
                del names[source]
            elif source in unnamed:
                # An unnamed file's only name is the one the link gave.
                changes.append("unlink %s" % source)
        elif name in ("unlink", "unlinkat"):
            path = (inside(args[0].strip('"')) if name == "unlink"
                    else at(args[0], args[1]))
            if path is not None and path in names:
                changes.append("unlink %s" % path)
                del names[path]
            elif path is not None:
                unknown.append(call)  # a file the run did not make
    return changes, unknown, naming


# Calls on a folder /f whose record files the run did not make: each must
# come out as not understood, never be dropped in silence; and calls that
# change nothing there must pass.
NOT_UNDERSTOOD = [
    'openat(AT_FDCWD</f>, "Record005.log", O_WRONLY|O_TRUNC) = 3</f/Record005.log>',
    'ftruncate(3</f/Record005.log>, 0) = 0',
    'fallocate(3</f/Playfile.log>, 0, 0, 4096) = 0',
    'pwritev(3</f/Record005.log>, [{iov_base=""..., iov_len=5}], 1, 0) = 5',
    'copy_file_range(3</f/Record001.log>, NULL, 4</f/Record005.log>, NULL, 9, 0) = 9',
    'write(3</f/Record005.log>, ""..., 5) = 5',
    'unlink("/f/Record005.log") = 0',
    'unlinkat(AT_FDCWD</f>, "Logs00/Record001.log", 0) = 0',
    'rename("/f/Record005.log", "/f/Playfile.log") = 0',
    'mkdir("/f/Logs07", 0777) = 0',
    'fchmod(3</f/Record005.log>, 0600) = 0',
    # O_EXCL makes a file only with O_CREAT: without it, this cuts the
    # record file short.
    'openat(AT_FDCWD</f>, "Record005.log", O_WRONLY|O_EXCL|O_TRUNC) = 3</f/Record005.log>',
    'mmap(NULL, 4096, PROT_READ|PROT_WRITE, MAP_SHARED, 3</f/Record005.log>, 0) = 0x7f0000000000',
    'ioctl(4</f/Playfile.log>, FICLONE, 3</f/Record005.log>) = 0',
    'fchmodat2(AT_FDCWD</f>, "Record005.log", 0600, 0) = 0',
    'fsetxattr(3</f/Record005.log>, "user.x", "", 0, 0) = 0',
    # A call the table does not know, on a record file.
    'frobnicate(3</f/Logs00/Record001.log>) = 0',
]
UNDERSTOOD = [
    'write(2<pipe:[4]>, ""..., 20) = 20',
    'openat(AT_FDCWD</f>, "Record005.log", O_RDONLY|O_NONBLOCK|O_CLOEXEC) = 3</f/Record005.log>',
    'read(3</f/Record005.log>, ""..., 65536) = 100',
    'openat(AT_FDCWD</f>, "Playfile.log.9-0.tmp", O_WRONLY|O_CREAT|O_EXCL|O_CLOEXEC, 0666) = 5</f/Playfile.log.9-0.tmp>',
    'write(5</f/Playfile.log.9-0.tmp>, ""..., 10) = 10',
    'newfstatat(AT_FDCWD</f>, "Record005.log", {st_mode=S_IFREG|0644, st_size=2156, ...}, 0) = 0',
    'fcntl(3</f/Record005.log>, F_SETFL, O_RDONLY) = 0',
    'fadvise64(3</f/Record005.log>, 0, 0, POSIX_FADV_SEQUENTIAL) = 0',
    'mmap(NULL, 4096, PROT_READ, MAP_PRIVATE, 3</f/Record005.log>, 0) = 0x7f0000000000',
    'close(3</f/Record005.log>) = 0',
]
# The record files of the folder /f in those lines.
SELF_CHECK_RECORDS = ["Record001.log", "Record005.log", "Logs00/Record001.log"]


def self_check(checks):
    """The parser's own table: what it must refuse and what it must take."""
    for line in NOT_UNDERSTOOD:
        _, unknown, _ = changes_of(["1 " + line], "/f", SELF_CHECK_RECORDS)
        checks.expect(unknown, "not flagged as not understood: " + line)
    _, unknown, _ = changes_of(["1 " + line for line in UNDERSTOOD], "/f",
                               SELF_CHECK_RECORDS)
    checks.expect(not unknown, "taken for a change it is not: %s" % unknown)


def links_through_proc(by_another_user):
    """Whether a run by this process (or, where it is root, by another user)
    must link its unnamed file through /proc: where it may not link the
    descriptor itself, that is without CAP_DAC_READ_SEARCH, on a kernel
    before 6.10 (which lets the process that opened a file link it)."""
    with open("/proc/self/status") as f:
        capabilities = [int(line.split()[1], 16) for line in f
                        if line.startswith("CapEff:")]
    privileged = bool(capabilities and capabilities[0] & (1 << 2))
    if privileged and not (by_another_user and os.geteuid() == 0):
        return False
    release = re.match(r"(\d+)\.(\d+)", os.uname().release)
    return tuple(int(n) for n in release.groups()) < (6, 10)


@contextlib.contextmanager
def joining_folder(work, by_another_user):
    """A fresh folder to join in: in `work`, or for a run by another user a
    folder under /tmp, where any user can reach it, removed afterwards."""
    if not by_another_user:
        place = os.path.join(work, "run")
        shutil.rmtree(place, ignore_errors=True)
        os.makedirs(place)
        yield place
        return
    place = tempfile.mkdtemp(prefix="logweld-user-")
    os.chmod(place, 0o755)
    try:
        yield place
    finally:
        shutil.rmtree(place, ignore_errors=True)


def as_other_user(place):
    """Where the test runs as root: gives `place` and all in it to user
    OTHER_USER and returns what makes the run that user's, with no
    capability left; else None (the caller is not root already)."""
    if os.geteuid() != 0:
        return None
    for top, folders, files in os.walk(place):
        for name in [top] + [os.path.join(top, f) for f in folders + files]:
            os.lchown(name, OTHER_USER, OTHER_USER)

    def become():
        os.setgroups([])
        os.setgid(OTHER_USER)
        os.setuid(OTHER_USER)
    return become


def main():
    options = parse_options(__doc__, "program", "quirks", "replay",
                            "recording", "work")
    strace = shutil.which("strace")
    work = os.path.join(os.path.abspath(options.work), "crash-replay")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    checks = Checks()
    self_check(checks)
    if strace is None:
        print("FAILED: strace is not installed (apt-get install strace)")
        return 1
    program = os.path.join(work, "logweld")
    shutil.copy(options.program, program)
    before = os.path.join(work, "before")
    shutil.copytree(options.recording, before)
    records = []
    for top, _, files in os.walk(options.recording):
        records += [os.path.relpath(os.path.join(top, f), options.recording)
                    .replace(os.sep, "/") for f in files]
    for scenario, quirks, models, named_by, ending in SCENARIOS:
        if links_through_proc(scenario == BY_ANOTHER_USER):
            named_by = ["link of the unnamed file through /proc"
                        if way == "link of the unnamed file" else way
                        for way in named_by]
        with joining_folder(work, scenario == BY_ANOTHER_USER) as place:
            rec = os.path.join(place, "rec")
            shutil.copytree(options.recording, rec)
            environment = dict(os.environ, **quirks)
            environment.pop("LD_PRELOAD", None)
            if quirks:
                environment["LD_PRELOAD"] = os.path.abspath(options.quirks)
            trace = os.path.join(place, "strace.txt")
            runner = os.path.join(place, "logweld")
            shutil.copy(program, runner)
            user = (as_other_user(place)
                    if scenario == BY_ANOTHER_USER else None)
            done = subprocess.run(
                [strace, "-f", "-qq", "-y", "-s", "0", "-e",
                 "trace=" + TRACED, "-o", trace, runner, "Record005.log"],
                cwd=rec, input=b"\n", capture_output=True, timeout=120,
                env=environment, preexec_fn=user)
            with open(trace, encoding="utf-8", errors="replace") as f:
                changes, unknown, naming = changes_of(f.read().splitlines(),
                                                      rec, records)
            play = os.path.join(rec, "Playfile.log")
            size = os.path.getsize(play) if os.path.exists(play) else 0
            if user is not None:
                owner = os.stat(play).st_uid if size else None
                checks.expect(owner == OTHER_USER, "%s: Playfile.log is "
                              "user %s's, not user %d's" % (scenario, owner,
                                                            OTHER_USER))
        checks.expect(not unknown, "%s: calls not understood: %s" %
                      (scenario, unknown[:3]))
        checks.expect(naming == named_by and
                      changes[-len(ending):] == ending,
                      "%s: named by %s, ending %s; it must be named by %s, "
                      "ending %s" % (scenario, naming, changes[-len(ending):],
                                     named_by, ending))
        checks.expect(done.returncode == 0 and size > 0,
                      "%s: the run failed (%d):\n%s" % (
                          scenario, done.returncode,
                          done.stderr.decode("utf-8", "replace")[-300:]))
        listed = os.path.join(work, "changes.txt")
        with open(listed, "w") as f:
            f.write("\n".join(changes) + "\n")
        replayed = subprocess.run(
            [options.replay, before, listed, str(done.returncode),
             str(size)] + models, capture_output=True, timeout=600)
        shown = (replayed.stdout.decode() + replayed.stderr.decode()).strip()
        checks.expect(replayed.returncode == 0, "%s: %s\n  the changes: %s" %
                      (scenario, shown, "; ".join(changes)))
        if replayed.returncode == 0:
            print("%s (%s): %s" % (scenario, "; ".join(changes),
                                   "; ".join(shown.splitlines())))
    if not checks.failures:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
