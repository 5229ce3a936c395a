// POSIX implementation of platform.h.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "os.h"  // the platform's own, beside this file
#include "platform/platform.h"

#if defined(SYS_renameat2) && !defined(RENAME_NOREPLACE)
#define RENAME_NOREPLACE (1 << 0)  // older C libraries lack the name
#endif

namespace platform {

const char kPathSeparator = '/';
const LetterCase kNameLetterCase = LetterCase::kExact;
size_t folderPartLength(const std::string& path) {
  size_t separator = path.rfind('/');
  return separator == std::string::npos ? 0 : separator + 1;
}

namespace {

int asDescriptor(FileHandle file) {
  return static_cast<int>(file);
}

}  // namespace

namespace os {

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

namespace {

// The failure of `call` on `path` that errno tells.
Status failed(const char* call, const std::string& path = std::string()) {
  return Status::systemError(errno, call, path);
}

}  // namespace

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
  identity.device = static_cast<uint64_t>(info.st_dev);
  identity.index = static_cast<uint64_t>(info.st_ino);
  identity.size = static_cast<uint64_t>(info.st_size);
  identity.modified = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                      info.st_mtim.tv_nsec;
  identity.known = true;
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

Status nameOpenFile(FileHandle, const std::string&) {
  // Named by path once closed.
  return Status::failure("named by path", Status::Kind::kUnsupported);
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

Status syncDirectory(const std::string& directory) {
  int fd = open(directory.empty() ? "." : directory.c_str(),
                O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return failed("open", directory);
  }
  Status status;
  // EINVAL, EBADF: a file system that cannot sync a directory.
  if (fsync(fd) != 0 && errno != EINVAL && errno != EBADF) {
    status = failed("fsync", directory);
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
  std::sort(names.begin() + static_cast<long>(first), names.end());
  return status;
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

}  // namespace os

void setUpConsole() {
  // A standard stream that was closed when the program started would hand
  // its number to the next file opened, and messages would land in it.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (opened >= 0 && opened != fd) {
        close(opened);
      }
    }
  }
  // A reader of the error stream that has gone, or a file size limit, make
  // writes fail instead of ending the program; the failure is reported.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

std::vector<std::string> programArguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) {
    arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
  }
  return arguments;
}

namespace {

// Whether standard output is a terminal, asked once, as errorStreamIsTerminal
// asks of standard error.
bool outputIsTerminal() {
  static const bool terminal = isatty(STDOUT_FILENO) != 0;
  return terminal;
}

}  // namespace

void writeMessage(std::FILE* stream, const char* text, size_t length,
                  const std::string& shown) {
  if (stream == stdout ? outputIsTerminal() : errorStreamIsTerminal()) {
    std::fwrite(shown.data(), 1, shown.size(), stream);
    return;
  }
  std::fwrite(text, 1, length, stream);
}

namespace {

// The real path of a folder, without a trailing '/'; empty if it has none.
std::string realFolder(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) {
    return std::string();
  }
  std::string result = real;
  std::free(real);
  return result;
}

// True when `path` is a folder (links followed) of the effective user's.
bool isOwnFolder(const std::string& path) {
  struct stat info;
  return os::steps.stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         info.st_uid == geteuid();
}

// `path` without the separators at its end ("/" stays "/").
std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  return path;
}

// Makes the folders of `path` that are missing (mode 0700), each only
// inside a folder of the effective user's own: true when `path` is then a
// folder of theirs. A folder of another user's on the way (a home that a
// run as root was given in HOME, say) is left exactly as it was.
bool makeOwnFolders(const std::string& given) {
  std::string path = withoutTrailingSlashes(given);
  if (isOwnFolder(path)) {
    return true;
  }
  struct stat info;
  // Only a folder that is plainly not there is made; anything else of
  // that name, or a folder the system cannot tell of, is left alone.
  if (os::steps.lstat(path.c_str(), &info) == 0 || errno != ENOENT) {
    return false;
  }
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0 ||
      !makeOwnFolders(path.substr(0, slash))) {
    return false;
  }
  return (os::steps.mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) &&
         isOwnFolder(path);
}

// The home /etc/passwd gives the effective user; empty where it names
// none. Read as a file rather than through the C library's user lookup,
// which a statically linked program cannot use safely on another system.
std::string homeInPasswd() {
  std::FILE* passwd = std::fopen("/etc/passwd", "re");
  if (passwd == nullptr) {
    return std::string();
  }
  const std::string uid = std::to_string(geteuid());
  std::string home;
  char line[4096];
  while (home.empty() && std::fgets(line, sizeof line, passwd) != nullptr) {
    // name:password:uid:gid:comment:home:shell
    std::vector<std::string> fields(1);
    for (const char* c = line; *c != '\0' && *c != '\n'; ++c) {
      if (*c == ':') {
        fields.emplace_back();
      } else {
        fields.back() += *c;
      }
    }
    if (fields.size() >= 7 && fields[2] == uid && fields[5][0] == '/') {
      home = fields[5];
    }
  }
  std::fclose(passwd);
  return home;
}

// The effective user's home: HOME where it names a folder of that user's
// own, else the one the user database, /etc/passwd, gives (as ssh and the
// shells take it); empty where there is none.
std::string effectiveUsersHome() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/' && isOwnFolder(home)) {
    return home;
  }
  return homeInPasswd();
}

}  // namespace

bool runsFrom(const char* installedBinDir) {
  char self[4096];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0 || installedBinDir == nullptr || *installedBinDir == '\0') {
    return false;
  }
  std::string program(self, static_cast<size_t>(length));
  std::string folder = program.substr(0, program.rfind('/'));
  std::string installed = realFolder(installedBinDir);
  return !installed.empty() && realFolder(folder) == installed;
}

std::string userTraceDirectory() {
  // XDG_STATE_HOME where it is (or can be made) a folder of the effective
  // user's, else the state folder in that user's home.
  std::vector<std::string> states;
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') {
    states.push_back(state);
  }
  std::string home = effectiveUsersHome();
  if (!home.empty()) {
    states.push_back(withoutTrailingSlashes(home) + "/.local/state");
  }
  for (const std::string& base : states) {
    std::string directory = withoutTrailingSlashes(base) + "/logweld";
    // Whether it may hold a trace is openTrace's to check again, on the
    // folder it opens.
    if (makeOwnFolders(directory)) {
      return directory + "/";
    }
  }
  return std::string();
}

std::string os::systemErrorText(int64_t code) {
  return std::strerror(static_cast<int>(code));
}

Status::Kind os::systemErrorKind(int64_t code) {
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

bool errorStreamIsTerminal() {
  static const bool terminal = isatty(STDERR_FILENO) != 0;
  return terminal;
}

int errorStreamColumns() {
  struct winsize size;
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) {
    return 0;
  }
  return size.ws_col;
}

void drawProgressLine(const std::string& line, int rowsAbove) {
  // Up to the row the old line starts on, back to its start, the text, and
  // the rest of the screen erased: every row the old line took.
  std::string drawn;
  if (rowsAbove > 0) {
    drawn = "\033[" + std::to_string(rowsAbove) + "A";
  }
  drawn += "\r" + line + "\033[J";
  std::fwrite(drawn.data(), 1, drawn.size(), stderr);
}

unsigned long processId() {
  return static_cast<unsigned long>(getpid());
}

namespace {

// The registered path, kept where a signal handler may read it.
char interruptPath[4096];
volatile sig_atomic_t interruptArmed = 0;
// Whether a progress line stands on the terminal, for the handler to erase.
volatile sig_atomic_t progressShown = 0;
// What erases it: back to the line's start, and the rest of the screen
// erased (with the "^C" the terminal echoed after the line).
const char kEraseProgress[] = "\r\033[J";
// True for a signal whose default action ends the program: every one but
// those that stop or continue it or are ignored by default. SIGKILL and
// SIGSTOP cannot be caught at all. Real-time signals end it too.
bool endsProgramByDefault(int number) {
  switch (number) {
    case SIGKILL:
    case SIGSTOP:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
    case SIGCONT:
    case SIGCHLD:
    case SIGURG:
    case SIGWINCH:
      return false;
    default:
      return true;
  }
}

void onEndingSignal(int signalNumber) {
  if (interruptArmed) {
    unlink(interruptPath);
  }
  if (progressShown) {
    // Nothing to be done should the write fail: the program is ending.
    ssize_t written =
        write(STDERR_FILENO, kEraseProgress, sizeof kEraseProgress - 1);
    (void)written;
  }
  // End the way the signal would have ended the program: it is delivered
  // again, with its default action, once this handler returns.
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

// Puts onEndingSignal in place for every signal that would end the program.
void handleEndingSignals() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = onEndingSignal;
  // Another ending signal waits while the handler runs.
  sigfillset(&action.sa_mask);
  for (int number = 1; number < NSIG; ++number) {
    struct sigaction previous;
    // Only a signal that would end the program is taken over: one that the
    // caller chose to ignore (as nohup does, and as the program does with
    // SIGPIPE and SIGXFSZ) stays ignored, and one that a host of this code
    // handles (a fuzzer's timer, a sanitizer's crash report) stays with its
    // handler. Numbers the C library keeps for itself cannot be asked.
    if (!endsProgramByDefault(number) ||
        sigaction(number, nullptr, &previous) != 0) {
      continue;
    }
    bool plainHandler = (previous.sa_flags & SA_SIGINFO) == 0;
    if (plainHandler && (previous.sa_handler == SIG_DFL ||
                         previous.sa_handler == onEndingSignal)) {
      sigaction(number, &action, nullptr);
    }
  }
}

}  // namespace

void removeOnInterrupt(const std::string& path) {
  interruptArmed = 0;
  size_t length = std::min(path.size(), sizeof interruptPath - 1);
  std::memcpy(interruptPath, path.data(), length);
  interruptPath[length] = '\0';
  interruptArmed = length == path.size();
  handleEndingSignals();
}

void keepOnInterrupt() {
  interruptArmed = 0;
}

void eraseProgressOnInterrupt(bool lineShown) {
  if (lineShown && !progressShown) {
    handleEndingSignals();
  }
  progressShown = lineShown;
}

}  // namespace platform
