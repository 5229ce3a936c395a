// The program's paths as POSIX takes them (posix.h): '/' alone separates,
// and names are compared letter for letter.
#include <string>

#include "posix.h"  // the platform's own, beside this file

namespace platform {

const char kPathSeparator = '/';
const LetterCase kNameLetterCase = LetterCase::kExact;
size_t folderPartLength(const std::string& path) {
  size_t separator = path.rfind('/');
  return separator == std::string::npos ? 0 : separator + 1;
}

}  // namespace platform
