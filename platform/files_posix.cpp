// The file operations of the table (os.h), on POSIX (posix.h).
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "os.h"     // the platform's own, beside this file
#include "posix.h"  // the platform's own, beside this file

#if defined(SYS_renameat2) && !defined(RENAME_NOREPLACE)
#define RENAME_NOREPLACE (1 << 0)  // older C libraries lack the name
#endif

namespace platform {
namespace os {

using posix::failed;

namespace {

int asDescriptor(FileHandle file) {
  return static_cast<int>(file);
}

}  // namespace

Steps steps = {
    ::stat,
    ::lstat,
    [](const char* path, int flags, mode_t mode) {
      return ::open(path, flags, mode);
    },
    [](int folder, const char* path, int flags, mode_t mode) {
      return ::openat(folder, path, flags, mode);
    },
    ::fstat,
    ::fstatat,
    ::ftruncate,
    ::mkdir,
};

Status openRead(const std::string& path, FileHandle& file,
                FileIdentity& identity) {
  struct stat info;
  // Look before opening, so that a device is never opened at all.
  if (steps.stat(path.c_str(), &info) != 0) {
    return failed("stat", path);
  }
  if (!S_ISREG(info.st_mode)) {
    return Status::failure(kNotAPlainFile, Status::Kind::kNoFile);
  }
  // O_NONBLOCK: should the name have turned into a FIFO meanwhile, the open
  // still returns at once and the check below refuses it.
  int fd = steps.open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) {
    return failed("open", path);
  }
  // The open file's own state: what it is, and its identity. Where the
  // system cannot tell, that is a failure of its own, never "no file": a
  // found file passed over would make the join short without a word.
  if (steps.fstat(fd, &info) != 0) {
    Status status = failed("fstat", path);
    close(fd);
    return status;
  }
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    return Status::failure(kNotAPlainFile, Status::Kind::kNoFile);
  }
  // Reads wait for data again: none of the flags F_SETFL sets was asked
  // for but O_NONBLOCK.
  fcntl(fd, F_SETFL, 0);
#ifdef POSIX_FADV_SEQUENTIAL
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  identity = posix::identityOf(info);
  file = fd;
  return Status();
}

Status readSome(FileHandle file, char* buffer, size_t size, size_t& got) {
  for (;;) {
    ssize_t count = read(asDescriptor(file), buffer, size);
    if (count >= 0) {
      got = static_cast<size_t>(count);
      return Status();
    }
    if (errno != EINTR) {
      return failed("read");
    }
  }
}

Status closeFile(FileHandle file) {
  if (close(asDescriptor(file)) != 0) {
    return failed("close");
  }
  return Status();
}

Status createNew(const std::string& path, FileHandle& file) {
  int fd =
      steps.open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    return failed("open", path);  // kExists where something has the name
  }
  file = fd;
  return Status();
}

namespace {

// The path through which the open file `fd` is reached by name on Linux,
// an unnamed one too.
std::string procPath(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace

Status createUnnamed(const std::string& directory, FileHandle& file) {
#if defined(__linux__) && defined(O_TMPFILE)
  const char* folder = directory.empty() ? "." : directory.c_str();
  int fd = steps.open(folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) {
    // EOPNOTSUPP: a file system without such files (FAT, exFAT, NTFS,
    // FUSE); EISDIR, EINVAL: a kernel before 3.11, which does not know
    // the flag. Any other failure is said as it is.
    int error = errno;
    Status status = Status::systemError(error, "open", directory);
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL
               ? status.as(Status::Kind::kUnsupported)
               : status;
  }
  // Named at the end by a link through /proc/self/fd where the process may
  // not link the descriptor itself: where /proc is not there, a file that
  // could never be named is given up now, for a named one.
  struct stat info;
  if (steps.stat(procPath(fd).c_str(), &info) != 0) {
    Status status = failed("stat", procPath(fd));
    close(fd);
    return status.systemCode() == ENOENT ? status.as(Status::Kind::kUnsupported)
                                         : status;
  }
  file = fd;
  return Status();
#else
  (void)directory;
  (void)file;
  return Status::failure("no file without a name", Status::Kind::kUnsupported);
#endif
}

Status writeSome(FileHandle file, const char* data, size_t size, size_t& put) {
  for (;;) {
    ssize_t written = write(asDescriptor(file), data, size);
    if (written >= 0) {
      put = static_cast<size_t>(written);
      return Status();
    }
    if (errno != EINTR) {
      return failed("write");
    }
  }
}

void startWriteback(FileHandle file, uint64_t offset, uint64_t length) {
#ifdef SYNC_FILE_RANGE_WRITE
  sync_file_range(asDescriptor(file), static_cast<off_t>(offset),
                  static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
#else
  (void)file;
  (void)offset;
  (void)length;
#endif
}

Status finishFile(FileHandle file) {
  if (fsync(asDescriptor(file)) != 0) {
    return failed("fsync");
  }
  return Status();
}

Status nameOpenFile(FileHandle file, FileMade made, const std::string& to) {
  if (made == FileMade::kNamed) {
    // A file with a name is named by path once closed.
    return Status::failure("named by path", Status::Kind::kUnsupported);
  }
  int fd = asDescriptor(file);
#ifdef __linux__
  // The descriptor itself where the process may link it (AT_EMPTY_PATH
  // needs CAP_DAC_READ_SEARCH); else the same file through /proc. Neither
  // replaces: a name that exists fails (kExists).
  if (linkat(fd, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH) == 0) {
    return Status();
  }
  if (errno == EEXIST) {
    return failed("linkat", to);
  }
  if (linkat(AT_FDCWD, procPath(fd).c_str(), AT_FDCWD, to.c_str(),
             AT_SYMLINK_FOLLOW) == 0) {
    return Status();
  }
  return failed("linkat", to);
#else
  return Status::failure("named by path", Status::Kind::kUnsupported);
#endif
}

Status keepFile(FileHandle) {
  return Status();  // nothing removes it
}

Status pathExists(const std::string& path, bool& exists) {
  struct stat info;
  exists = steps.lstat(path.c_str(), &info) == 0;
  // Only a plain "not there" counts as not there; any other failure is
  // the system not telling, and says why.
  if (exists || errno == ENOENT || errno == ENOTDIR) {
    return Status();
  }
  return failed("lstat", path);
}

Status removeFile(const std::string& path) {
  if (unlink(path.c_str()) != 0) {
    return failed("unlink", path);
  }
  return Status();
}

namespace {

// A naming call's failure: kExists where something has the name,
// kUnsupported where the file system cannot name a file that way.
Status namingFailure(const char* call, const std::string& to,
                     std::initializer_list<int> unsupported) {
  int error = errno;
  Status status = Status::systemError(error, call, to);
  for (int code : unsupported) {
    if (error == code) {
      return status.as(Status::Kind::kUnsupported);
    }
  }
  return status;
}

}  // namespace

Status renameNoReplace(const std::string& from, const std::string& to) {
#if defined(SYS_renameat2)
  if (syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
              RENAME_NOREPLACE) == 0) {
    return Status();
  }
  // EINVAL: FAT and exFAT through FUSE, and others.
  return namingFailure("renameat2", to, {EINVAL, ENOSYS, EOPNOTSUPP});
#else
  (void)from;
  (void)to;
  return Status::failure("no rename without replacing",
                         Status::Kind::kUnsupported);
#endif
}

Status linkFile(const std::string& from, const std::string& to) {
  if (link(from.c_str(), to.c_str()) == 0) {
    return Status();
  }
  // EPERM: FAT and exFAT, which have no hard links; EXDEV: some network
  // shares.
  return namingFailure("link", to, {EPERM, EOPNOTSUPP, EMLINK, EXDEV, ENOSYS});
}

Status renameFile(const std::string& from, const std::string& to) {
  if (rename(from.c_str(), to.c_str()) != 0) {
    return failed("rename", to);
  }
  return Status();
}

namespace {

// True where a folder's own sync is known not to make the names in it
// durable. Seen on Debian 12's kernels 6.1 and 6.12 (every block write
// logged by dm-log-writes and every flush replayed: make crash-test): on
// vfat, fsync of the folder writes a FAT sector and a flush, while the
// sector holding a renamed entry is written only at the unmount; on ntfs3
// (6.12) neither the temporary nor the final name reaches the disk. There
// syncfs first writes every dirty block of the file system, and the
// folder's fsync that follows flushes the disk's cache. The same holds
// where the file system cannot be told.
bool folderSyncIsNotEnough(int fd) {
#ifdef __linux__
  constexpr long kFatMagic = 0x4d44;        // MSDOS_SUPER_MAGIC: vfat, msdos
  constexpr long kNtfs3Magic = 0x7366746e;  // "ntfs": the ntfs3 driver
  struct statfs info;
  if (fstatfs(fd, &info) != 0) {
    return true;
  }
  long type = static_cast<long>(info.f_type);
  return type == kFatMagic || type == kNtfs3Magic;
#else
  (void)fd;
  return false;
#endif
}

}  // namespace

Status syncDirectory(const std::string& directory) {
  int fd = open(directory.empty() ? "." : directory.c_str(),
                O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return failed("open", directory);
  }
  Status status;
  bool fileSystemSynced = false;
#ifdef __linux__
  fileSystemSynced = folderSyncIsNotEnough(fd);
  if (fileSystemSynced && syncfs(fd) != 0) {
    status = failed("syncfs", directory);
    close(fd);
    return status;
  }
#endif
  if (fsync(fd) != 0) {
    int error = errno;  // taken before anything else can change it
    status = Status::systemError(error, "fsync", directory);
    // EINVAL, EBADF: a file system that cannot sync a directory. The names
    // are then made durable by syncing the whole file system it is on
    // (syncfs, which reports the file system's write errors since Linux
    // 5.8); where that fails too, the sync fails, its words saying both.
    if (error == EINVAL || error == EBADF) {
#ifdef __linux__
      if (fileSystemSynced || syncfs(fd) == 0) {
        status = Status();  // the whole file system is synced
      } else {
        Status refused = status;
        status = failed("syncfs", directory)
                     .withMore(
                         " (the whole file system's sync, as the "
                         "folder's own was refused: " +
                         refused.reason() + ")");
      }
#endif
    }
  }
  close(fd);
  return status;
}

Status findFiles(const std::string& pattern, std::vector<std::string>& names) {
  size_t folderPart = folderPartLength(pattern);
  std::string directory = folderPart == 0 ? "." : pattern.substr(0, folderPart);
  std::string wildcard = pattern.substr(folderPart);
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) {
    // Nothing there: no such folder, something else of that name, or a
    // link that leads nowhere or round in a circle.
    Status status = failed("opendir", directory);
    return status.kind() == Status::Kind::kNoFile ? Status() : status;
  }
  size_t first = names.size();
  for (;;) {
    // Cleared before each call: only readdir's own failure may end the
    // listing with an error, not what the filter or the list set.
    errno = 0;
    struct dirent* entry = readdir(dir);
    if (entry == nullptr) {
      break;
    }
    if (matchesWildcard(wildcard, entry->d_name, kNameLetterCase)) {
      names.emplace_back(entry->d_name);
    }
  }
  Status status = errno == 0 ? Status() : failed("readdir", directory);
  closedir(dir);
  std::sort(names.begin() + static_cast<long>(first), names.end(),
            listedBefore);
  return status;
}

Status folderIdentity(const std::string& path, FileIdentity& identity) {
  identity = FileIdentity();
  struct stat info;
  if (steps.stat(path.c_str(), &info) != 0) {
    return failed("stat", path);
  }
  if (!S_ISDIR(info.st_mode)) {
    return Status::failure("not a folder", Status::Kind::kNoFile);
  }
  identity = posix::identityOf(info);
  identity.known = info.st_ino != 0;
  return Status();
}

// The reasons for a trace folder that is not the user's own, and for a
// trace that belongs to someone else.
const char kNotTheUsersOwn[] =
    "not a folder of the user's own that no one else may write";
const char kAnotherUsersFile[] = "the file belongs to another user";

Status openTrace(const std::string& path, TraceFolder kind, std::FILE*& file) {
  size_t folderPart = folderPartLength(path);
  std::string folderPath = folderPart == 0   ? "."
                           : folderPart == 1 ? "/"
                                             : path.substr(0, folderPart - 1);
  std::string name = path.substr(folderPart);
  // The user's own folder is no link (O_NOFOLLOW), and everything below is
  // looked at and opened through this one open folder.
  int folder = steps.open(folderPath.c_str(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC |
                              (kind == TraceFolder::kUsersOwn ? O_NOFOLLOW : 0),
                          0);
  if (folder < 0) {
    return failed("open", folderPath);
  }
  struct stat info;
  if (kind == TraceFolder::kUsersOwn) {
    if (steps.fstat(folder, &info) != 0) {
      Status status = failed("fstat", folderPath);
      close(folder);
      return status;
    }
    // The user's, and no group or other user may write in it (a folder
    // the user made with the usual umask, 0755, is their own too).
    if (info.st_uid != geteuid() || (info.st_mode & 022) != 0) {
      close(folder);
      return Status::failure(kNotTheUsersOwn, Status::Kind::kRefused);
    }
  }
  // Look first, so that a device of that name is never opened at all;
  // only a plain "not there" lets the trace be made without a look.
  if (steps.fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(info.st_mode)) {
      close(folder);
      return Status::failure(kNotAPlainFile);
    }
  } else if (errno != ENOENT) {
    Status status = failed("fstatat", path);
    close(folder);
    return status;
  }
  // O_NOFOLLOW: a link put there meanwhile is refused, not written through;
  // O_NONBLOCK: so is a FIFO, without waiting for a reader.
  int fd = steps.openat(
      folder, name.c_str(),
      O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    Status status = failed("open", path);
    close(folder);
    return status;
  }
  close(folder);
  // Truncated only once it is known to be a plain file of this user's with
  // no other name (a hard link to another file).
  Status checked;
  if (steps.fstat(fd, &info) != 0) {
    checked = failed("fstat", path);
  } else if (!S_ISREG(info.st_mode) || info.st_nlink > 1) {
    checked = Status::failure(kNotAPlainFile);
  } else if (info.st_uid != geteuid()) {
    checked = Status::failure(kAnotherUsersFile, Status::Kind::kRefused);
  } else if (steps.ftruncate(fd, 0) != 0) {
    checked = failed("ftruncate", path);
  }
  if (!checked.ok()) {
    close(fd);
    return checked;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  file = fdopen(fd, "w");
  if (file == nullptr) {
    Status status = failed("fdopen", path);
    close(fd);
    return status;
  }
  return Status();
}
std::string systemErrorText(int64_t code) {
  return std::strerror(static_cast<int>(code));
}

Status::Kind systemErrorKind(int64_t code) {
  switch (code) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
      return Status::Kind::kNoFile;
    case EACCES:
    case EPERM:
    case EROFS:
      return Status::Kind::kRefused;
    case EEXIST:
      return Status::Kind::kExists;
    default:
      return Status::Kind::kFailed;
  }
}

}  // namespace os
}  // namespace platform
