#!/usr/bin/python3
"""A FUSE file system that passes everything through to a directory but
fails reads of one file past a given offset with EIO, as a failing USB
stick does.

    failing_disk.py SOURCE MOUNTPOINT NAME OFFSET

Runs in the foreground until unmounted. Needs Debian's python3-fusepy (the
module fusepy), hence Debian's own interpreter.
"""

import errno
import os
import sys

from fusepy import FUSE, FuseOSError, Operations


class FailingDisk(Operations):
    def __init__(self, source, failing, offset):
        self.source = source
        self.failing = failing
        self.offset = offset

    def _path(self, path):
        return os.path.join(self.source, path.lstrip("/"))

    def getattr(self, path, fh=None):
        info = os.lstat(self._path(path))
        return {key: getattr(info, key) for key in (
            "st_mode", "st_nlink", "st_uid", "st_gid", "st_size",
            "st_atime", "st_mtime", "st_ctime", "st_ino", "st_dev")}

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self._path(path))

    def open(self, path, flags):
        return os.open(self._path(path), flags)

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
        if path.lstrip("/") == self.failing and offset + size > self.offset:
            raise FuseOSError(errno.EIO)
        return os.pread(fh, size, offset)

    def release(self, path, fh):
        os.close(fh)


if __name__ == "__main__":
    source, mountpoint, name, offset = sys.argv[1:5]
    FUSE(FailingDisk(os.path.abspath(source), name, int(offset)), mountpoint,
         foreground=True, nothreads=True, direct_io=True)
