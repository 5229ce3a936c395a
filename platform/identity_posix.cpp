// Which file an open file is, and which process this is (posix.h).
#include <unistd.h>

#include "posix.h"  // the platform's own, beside this file

namespace platform {

FileIdentity posix::identityOf(const struct stat& info) {
  FileIdentity identity;
  identity.device = static_cast<uint64_t>(info.st_dev);
  identity.index = static_cast<uint64_t>(info.st_ino);
  identity.size = static_cast<uint64_t>(info.st_size);
  identity.modified = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                      info.st_mtim.tv_nsec;
  identity.known = true;
  return identity;
}

unsigned long processId() {
  return static_cast<unsigned long>(getpid());
}

}  // namespace platform
