// The program's paths as POSIX takes them (posix.h): '/' alone separates.
// A listing is filtered with ASCII letters folded, as on Windows: a
// recording from a FAT card written with short names only (RECORD003.LOG)
// joins the same on both.
#include <string>

#include "posix.h"  // the platform's own, beside this file

namespace platform {

const char kPathSeparator = '/';
const LetterCase kNameLetterCase = LetterCase::kAsciiFolded;
size_t folderPartLength(const std::string& path) {
  size_t separator = path.rfind('/');
  return separator == std::string::npos ? 0 : separator + 1;
}

}  // namespace platform
