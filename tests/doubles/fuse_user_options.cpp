// Lets a user who is not root mount an exFAT image with Debian's
// mount.exfat-fuse, for the volume test: preloaded into it, this drops from
// the options it hands to FUSE those that only root may use (blkdev and
// its blksize, allow_other, user=), so that the set-uid fusermount mounts
// the image file itself, with no loop device. The exFAT driver and
// everything it does with the files stay its own.
#include <dlfcn.h>

#include <cstddef>
#include <cstring>
#include <string>

struct fuse_operations;

namespace {

bool onlyForRoot(const std::string& option) {
  return option == "blkdev" || option == "allow_other" ||
         option.rfind("blksize=", 0) == 0 || option.rfind("user=", 0) == 0;
}

// The comma-separated options without those only root may use; the
// string lives as long as the program.
char* withoutRootOptions(const char* options) {
  std::string kept;
  const char* at = options;
  while (*at != '\0') {
    size_t length = std::strcspn(at, ",");
    std::string option(at, length);
    if (!onlyForRoot(option)) {
      kept += (kept.empty() ? "" : ",") + option;
    }
    at += length;
    if (*at == ',') {
      ++at;
    }
  }
  return strdup(kept.c_str());
}

}  // namespace

// libfuse's entry point, as mount.exfat-fuse calls it; hands on to the
// real one with the options rewritten.
extern "C" int fuse_main_real(int argc, char** argv,
                              const fuse_operations* operations,
                              size_t operationsSize, void* userData) {
  using Real = int (*)(int, char**, const fuse_operations*, size_t, void*);
  auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "fuse_main_real"));
  if (real == nullptr) {
    return 1;
  }
  for (int i = 0; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "-o") == 0) {
      argv[i + 1] = withoutRootOptions(argv[i + 1]);
    }
  }
  return real(argc, argv, operations, operationsSize, userData);
}
