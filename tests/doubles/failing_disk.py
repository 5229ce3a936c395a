#!/usr/bin/python3
"""A FUSE file system that passes everything through to a directory but
fails reads of one file past a given offset with EIO, as a failing USB
stick does.

    failing_disk.py SOURCE MOUNTPOINT NAME OFFSET
    failing_disk.py SOURCE MOUNTPOINT --slow MILLISECONDS
    failing_disk.py SOURCE MOUNTPOINT --owner UID NAME
    failing_disk.py SOURCE MOUNTPOINT --deny NAME ERROR

--slow: every read waits that long first, as a slow USB
stick makes a join take its time. --owner: the file NAME says it belongs to
the user UID, as another user's file does (for a test run by a user who
may not give a file away). --deny: every open of the file NAME fails with
the error ERROR (EACCES, EIO, ...), as a file without read permission, or
one on a failing stick, does, root or not.

Runs in the foreground until unmounted. Needs Debian's python3-fusepy (the
module fusepy), hence Debian's own interpreter.
"""

import errno
import os
import sys
import time

from fusepy import FUSE, FuseOSError, Operations


class FailingDisk(Operations):
    def __init__(self, source, failing, offset):
        self.source = source
        self.failing = failing
        self.offset = offset
        self.delay = 0.0  # seconds every read waits
        self.owner = None  # (name, uid) or None
        self.denied = None  # (name, errno) or None
        self.larger = None  # (name, bytes more than it holds) or None

    def _path(self, path):
        return os.path.join(self.source, path.lstrip("/"))

    def getattr(self, path, fh=None):
        info = os.lstat(self._path(path))
        found = {key: getattr(info, key) for key in (
            "st_mode", "st_nlink", "st_uid", "st_gid", "st_size",
            "st_atime", "st_mtime", "st_ctime", "st_ino", "st_dev")}
        if self.owner and path.lstrip("/") == self.owner[0]:
            found["st_uid"] = self.owner[1]
        if self.larger and path.lstrip("/") == self.larger[0]:
            found["st_size"] += self.larger[1]
        return found

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self._path(path))

    def open(self, path, flags):
        if self.denied and path.lstrip("/") == self.denied[0]:
            raise FuseOSError(self.denied[1])
        return os.open(self._path(path), flags)

    def mkdir(self, path, mode):
        os.mkdir(self._path(path), mode)

    def create(self, path, mode, fi=None):
        return os.open(self._path(path),
                       os.O_WRONLY | os.O_CREAT | os.O_EXCL, mode)

    def write(self, path, data, offset, fh):
        return os.pwrite(fh, data, offset)

    def truncate(self, path, length, fh=None):
        os.truncate(self._path(path), length)

    def flush(self, path, fh):
        return 0

    def fsync(self, path, datasync, fh):
        os.fsync(fh)
        return 0

    def fsyncdir(self, path, datasync, fh):
        return 0

    def rename(self, old, new):
        os.rename(self._path(old), self._path(new))

    def link(self, target, source):
        os.link(self._path(source), self._path(target))

    def unlink(self, path):
        os.unlink(self._path(path))

    def statfs(self, path):
        info = os.statvfs(self._path(path))
        return {key: getattr(info, key) for key in (
            "f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail",
            "f_ffree", "f_files", "f_flag", "f_frsize", "f_namemax")}

    def read(self, path, size, offset, fh):
        if self.delay:
            time.sleep(self.delay)
        if (self.failing and path.lstrip("/") == self.failing and
                offset + size > self.offset):
            raise FuseOSError(errno.EIO)
        return os.pread(fh, size, offset)

    def release(self, path, fh):
        os.close(fh)


if __name__ == "__main__":
    source, mountpoint = sys.argv[1:3]
    if sys.argv[3] == "--slow":
        disk = FailingDisk(os.path.abspath(source), None, 0)
        disk.delay = int(sys.argv[4]) / 1000.0
    elif sys.argv[3] == "--owner":
        disk = FailingDisk(os.path.abspath(source), None, 0)
        disk.owner = (sys.argv[5], int(sys.argv[4]))
    elif sys.argv[3] == "--larger":
        disk = FailingDisk(os.path.abspath(source), None, 0)
        disk.larger = (sys.argv[4], int(sys.argv[5]))
    elif sys.argv[3] == "--deny":
        disk = FailingDisk(os.path.abspath(source), None, 0)
        disk.denied = (sys.argv[4], getattr(errno, sys.argv[5]))
    else:
        disk = FailingDisk(os.path.abspath(source), sys.argv[3],
                           int(sys.argv[4]))
    FUSE(disk, mountpoint, foreground=True, nothreads=True, direct_io=True)
