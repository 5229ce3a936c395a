// What the POSIX platform files share, and only they include (as "posix.h",
// beside them): a system error's Status taken from errno, and the identity
// of a file from what the system tells of it. Each concern has a file of
// its own, as on Windows (win32.h):
//   paths_posix.cpp      the separator, names' letter case, a path's folder
//   identity_posix.cpp   which file an open file is, and which process this
//   files_posix.cpp      the file operations of the table (os.h)
//   console_posix.cpp    the console: arguments, messages, progress line
//   interrupt_posix.cpp  what an ending signal does to an unfinished result
//   places_posix.cpp     where the program is, and the user's own folder
#ifndef LOGWELD_PLATFORM_POSIX_H_
#define LOGWELD_PLATFORM_POSIX_H_

#include <errno.h>
#include <sys/stat.h>

#include <string>

#include "platform/platform.h"

namespace platform {
namespace posix {

// The failure of `call` on `path` that errno tells, taken right after the
// call failed.
inline Status failed(const char* call,
                     const std::string& path = std::string()) {
  return Status::systemError(errno, call, path);
}

// The identity of the file that `info` (from fstat of its open
// descriptor) tells of: device, index, size and time of its last change.
FileIdentity identityOf(const struct stat& info);

}  // namespace posix
}  // namespace platform

#endif  // LOGWELD_PLATFORM_POSIX_H_
