// Where the program is, and the user's own folder for its trace (posix.h).
#include <unistd.h>
#ifdef __linux__
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "os.h"     // the platform's own, beside this file
#include "posix.h"  // the platform's own, beside this file

namespace platform {

namespace {

// The real path of a file or folder (links resolved), without a trailing
// '/'; empty if it has none.
std::string realPathOf(const std::string& path) {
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

// What the link at `path` holds, whole (the buffer grows until the text
// fits); empty where it cannot be read.
std::string linkText(const char* path) {
  std::vector<char> text(4096);
  for (;;) {
    ssize_t length = readlink(path, text.data(), text.size());
    if (length <= 0) {
      return std::string();
    }
    if (static_cast<size_t>(length) < text.size()) {
      return std::string(text.data(), static_cast<size_t>(length));
    }
    text.resize(text.size() * 2);  // perhaps cut short: asked again
  }
}

#ifdef __linux__
// The program headers of the first object loaded, which is the program.
int firstObjectsHeaders(struct dl_phdr_info* info, size_t, void* headers) {
  *static_cast<const void**>(headers) = info->dlpi_phdr;
  return 1;
}

// The program headers the kernel gave the process (AT_PHDR), from the
// kernel's own copy of what it gave: a loader started with a program as
// its argument rewrites the process's, so getauxval() tells no more.
// Null where it cannot be read.
const void* kernelsProgramHeaders() {
  int auxv = open("/proc/self/auxv", O_RDONLY | O_CLOEXEC);
  if (auxv < 0) {
    return nullptr;
  }
  const void* headers = nullptr;
  unsigned long entry[2];  // type, value
  while (read(auxv, entry, sizeof entry) == sizeof entry &&
         entry[0] != AT_NULL) {
    if (entry[0] == AT_PHDR) {
      headers = reinterpret_cast<const void*>(entry[1]);
    }
  }
  close(auxv);
  return headers;
}

// True when the kernel started this program itself: where a loader was
// started with the program as its argument (ld-linux-x86-64.so.2
// ./logweld), the headers the kernel gave are the loader's.
bool startedByTheKernel() {
  const void* ours = nullptr;
  dl_iterate_phdr(firstObjectsHeaders, &ours);
  return ours != nullptr && ours == kernelsProgramHeaders();
}
#endif

}  // namespace

std::string ownProgramPath() {
  // /proc/self/exe is what the kernel started: taken only where it is the
  // program file itself. Not where that was a loader (its folder is the C
  // library's), nor where the path the link shows is no longer that file
  // (a memory file's "/memfd:logweld (deleted)", a program replaced since
  // it started) or is none at all.
#ifdef __linux__
  if (!startedByTheKernel()) {
    return std::string();
  }
#endif
  std::string program = linkText("/proc/self/exe");
  struct stat named;
  struct stat running;
  if (program.empty() || program[0] != '/' ||
      stat(program.c_str(), &named) != 0 ||
      stat("/proc/self/exe", &running) != 0 || named.st_dev != running.st_dev ||
      named.st_ino != running.st_ino) {
    return std::string();
  }
  return program;
}

std::string calledProgramPath(const std::string& called) {
  std::vector<std::string> candidates;
  if (called.find('/') != std::string::npos) {
    // Its links followed where it leads to a file; else as it stands.
    std::string program = realPathOf(called);
    return program.empty() ? called : program;
  }
  if (!called.empty()) {
    std::string path;
    if (const char* variable = std::getenv("PATH")) {
      path = variable;
    } else {
      // execvp's own default where PATH is not set.
      size_t size = confstr(_CS_PATH, nullptr, 0);
      std::vector<char> text(size > 0 ? size : 1);
      if (size > 0 && confstr(_CS_PATH, text.data(), text.size()) == size) {
        path = text.data();
      }
    }
    size_t start = 0;
    for (;;) {
      size_t colon = path.find(':', start);
      std::string folder =
          path.substr(start, colon == std::string::npos ? std::string::npos
                                                        : colon - start);
      candidates.push_back((folder.empty() ? "." : folder) + "/" + called);
      if (colon == std::string::npos) {
        break;
      }
      start = colon + 1;
    }
  }
  for (const std::string& candidate : candidates) {
    struct stat info;
    if (os::steps.stat(candidate.c_str(), &info) == 0 &&
        S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0) {
      return realPathOf(candidate);
    }
  }
  return std::string();
}

bool runsFrom(const char* installedBinDir, const std::string& programPath) {
  size_t slash = programPath.rfind('/');
  if (slash == std::string::npos || installedBinDir == nullptr ||
      *installedBinDir == '\0') {
    return false;
  }
  std::string folder = slash == 0 ? "/" : programPath.substr(0, slash);
  std::string installed = realPathOf(installedBinDir);
  return !installed.empty() && realPathOf(folder) == installed;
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

}  // namespace platform
