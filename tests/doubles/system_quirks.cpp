// Preloaded into the program by the tests (tests/runs/tolerance_test.py,
// tests/crash/crash_replay_test.py, the kernel crash test's killed run): system
// calls that fail the way some systems make them fail, though nothing is
// wrong, or that end the program at a chosen point.
//   LOGWELD_EINTR_EVERY=N     every Nth read() is interrupted by a signal
//                             before it reads anything (EINTR)
//   LOGWELD_DIRECTORY_FSYNC=E fsync() of a directory fails with errno E, as
//                             file systems that cannot sync one do (EINVAL
//                             on some, EBADF on others)
//   LOGWELD_READDIR_ERROR=E   readdir() fails with errno E, as a folder on a
//                             failing disk does
//   LOGWELD_READDIR_STRAY=E   readdir() that gives an entry leaves errno set
//                             to E, as any call may on success
//   LOGWELD_PARTS=N           read() and write() of a plain file take at most
//                             N bytes at a time, as network and FUSE file
//                             systems (and signals) make them
//   LOGWELD_NO_RENAMEAT2=E    renameat2() fails with errno E, as on a file
//                             system without a rename that refuses to
//                             replace (EINVAL on FAT through FUSE)
//   LOGWELD_NO_LINKS=E        link() fails with errno E, as on FAT (EPERM)
//   LOGWELD_NO_FD_LINK=E      linkat() of a descriptor itself (AT_EMPTY_PATH)
//                             fails with errno E, as it does for a user who
//                             is not root before Linux 6.10 (ENOENT)
//   LOGWELD_NO_TMPFILE=E      open() of a file without a name (O_TMPFILE)
//                             fails with errno E, as on FAT, exFAT, NTFS and
//                             FUSE (EOPNOTSUPP)
//   LOGWELD_SYNCFS=E          syncfs() fails with errno E, as on a disk
//                             that fails
//   LOGWELD_FS_TYPE=T         fstatfs() says the file system is of type T
//                             (a number, 0x... for hex: 0x4d44 is vfat)
//   LOGWELD_KILL_AFTER=N      the program is killed (SIGKILL) by the
//                             write() to a plain file that takes what it
//                             has written to plain files to N bytes or
//                             more: a kill at the same point of every run,
//                             which a kill from outside cannot promise
//   LOGWELD_COMMAND_AFTER=N   the shell command LOGWELD_COMMAND is run, once
//                             and to its end, by the write() to a plain
//                             file that takes what it has written to plain
//                             files to N bytes or more, and the program
//                             goes on: a disk made to fail at the same
//                             point of every run
// Built plain, as it runs in a plain program; everything else passes
// through to the C library.
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>

namespace {

template <typename Function>
Function real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

long setting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::strtol(value, nullptr, 10) : 0;
}

// True when `fd` is open on a plain file.
bool plainFile(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

// The size a read or a write of `fd` is cut to, where LOGWELD_PARTS asks.
size_t inParts(int fd, size_t size) {
  static const long parts = setting("LOGWELD_PARTS");
  if (parts > 0 && static_cast<size_t>(parts) < size && plainFile(fd)) {
    return static_cast<size_t>(parts);
  }
  return size;
}

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t size) {
  static auto libcRead = real<ssize_t (*)(int, void*, size_t)>("read");
  static const long every = setting("LOGWELD_EINTR_EVERY");
  static long count = 0;
  if (every > 0 && ++count % every == 0) {
    errno = EINTR;
    return -1;
  }
  return libcRead(fd, buffer, inParts(fd, size));
}

extern "C" ssize_t write(int fd, const void* data, size_t size) {
  static auto libcWrite = real<ssize_t (*)(int, const void*, size_t)>("write");
  static const long killAfter = setting("LOGWELD_KILL_AFTER");
  static const long commandAfter = setting("LOGWELD_COMMAND_AFTER");
  static long written = 0;
  static bool commandRun = false;
  ssize_t result = libcWrite(fd, data, inParts(fd, size));
  if ((killAfter > 0 || commandAfter > 0) && result > 0 && plainFile(fd)) {
    written += result;
    if (killAfter > 0 && written >= killAfter) {
      kill(getpid(), SIGKILL);
    }
    if (commandAfter > 0 && written >= commandAfter && !commandRun) {
      commandRun = true;
      const char* command = std::getenv("LOGWELD_COMMAND");
      // The command's own programs run without these quirks.
      unsetenv("LD_PRELOAD");
      if (command != nullptr && std::system(command) != 0) {
        kill(getpid(), SIGKILL);  // not done: the run must not go on
      }
    }
  }
  return result;
}

extern "C" int open(const char* path, int flags, ...) {
  static auto libcOpen = real<int (*)(const char*, int, ...)>("open");
  static const long error = setting("LOGWELD_NO_TMPFILE");
  va_list list;
  va_start(list, flags);
  // The mode is there where the flags make a file.
  mode_t mode = static_cast<mode_t>(va_arg(list, int));
  va_end(list);
#ifdef O_TMPFILE
  if (error != 0 && (flags & O_TMPFILE) == O_TMPFILE) {
    errno = static_cast<int>(error);
    return -1;
  }
#endif
  return libcOpen(path, flags, mode);
}

extern "C" int fstatfs(int fd, struct statfs* info) {
  static auto libcFstatfs = real<int (*)(int, struct statfs*)>("fstatfs");
  static const char* type = std::getenv("LOGWELD_FS_TYPE");
  int result = libcFstatfs(fd, info);
  if (result == 0 && type != nullptr) {
    info->f_type = std::strtol(type, nullptr, 0);
  }
  return result;
}

extern "C" int syncfs(int fd) {
  static auto libcSyncfs = real<int (*)(int)>("syncfs");
  static const long error = setting("LOGWELD_SYNCFS");
  if (error != 0) {
    errno = static_cast<int>(error);
    return -1;
  }
  return libcSyncfs(fd);
}

extern "C" int fsync(int fd) {
  static auto libcFsync = real<int (*)(int)>("fsync");
  static const long error = setting("LOGWELD_DIRECTORY_FSYNC");
  struct stat info;
  if (error != 0 && fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    errno = static_cast<int>(error);
    return -1;
  }
  return libcFsync(fd);
}

extern "C" struct dirent* readdir(DIR* folder) {
  static auto libcReaddir = real<struct dirent* (*)(DIR*)>("readdir");
  static const long error = setting("LOGWELD_READDIR_ERROR");
  static const long stray = setting("LOGWELD_READDIR_STRAY");
  if (error != 0) {
    errno = static_cast<int>(error);
    return nullptr;
  }
  struct dirent* entry = libcReaddir(folder);
  if (entry != nullptr && stray != 0) {
    errno = static_cast<int>(stray);
  }
  return entry;
}

// The program asks for renameat2 through syscall(), as older C libraries
// lack a wrapper: every other number passes through with its arguments.
extern "C" long syscall(long number, ...) {
  static auto libcSyscall = real<long (*)(long, ...)>("syscall");
  static const long error = setting("LOGWELD_NO_RENAMEAT2");
  va_list list;
  va_start(list, number);
  long arguments[6];
  for (long& argument : arguments) {
    argument = va_arg(list, long);
  }
  va_end(list);
#ifdef SYS_renameat2
  if (number == SYS_renameat2 && error != 0) {
    errno = static_cast<int>(error);
    return -1;
  }
#endif
  return libcSyscall(number, arguments[0], arguments[1], arguments[2],
                     arguments[3], arguments[4], arguments[5]);
}

extern "C" int link(const char* from, const char* to) {
  static auto libcLink = real<int (*)(const char*, const char*)>("link");
  static const long error = setting("LOGWELD_NO_LINKS");
  if (error != 0) {
    errno = static_cast<int>(error);
    return -1;
  }
  return libcLink(from, to);
}

extern "C" int linkat(int fromFolder, const char* from, int toFolder,
                      const char* to, int flags) {
  static auto libcLinkat =
      real<int (*)(int, const char*, int, const char*, int)>("linkat");
  static const long error = setting("LOGWELD_NO_FD_LINK");
  if (error != 0 && (flags & AT_EMPTY_PATH) != 0) {
    errno = static_cast<int>(error);
    return -1;
  }
  return libcLinkat(fromFolder, from, toFolder, to, flags);
}
