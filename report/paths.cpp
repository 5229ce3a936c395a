/*
 * Keeps the base directory in a fixed NUL-terminated buffer, fills it by splitting the folder part
 * off a path, and builds and opens names under it, refusing rather than cutting anything that
 * would not fit.
 */
#include "report/paths.h"

#include <cstring>

char baseDirectory[kMaxPathSize];

void clearBaseDirectory() {
  baseDirectory[0] = '\0';
}

bool splitPath(std::string& path) {
  size_t directoryLength = platform::folderPartLength(path);
  // The >= keeps one byte for the NUL: a 999-character folder part fits in 1000 bytes, but 1000
  // characters do not, and then `path` is left unchanged.
  if (directoryLength >= kMaxPathSize) {
    return false;
  }
  std::memcpy(baseDirectory, path.data(), directoryLength);
  baseDirectory[directoryLength] = '\0';
  path.erase(0, directoryLength);
  return true;
}

bool joinBase(const char* name, std::string& joined) {
  joined = baseDirectory;
  joined += name;
  // A result of at most 999 characters passes: for example, a 990-character base plus a
  // 9-character name.
  return joined.size() < kMaxPathSize;
}

std::unique_ptr<platform::InputFile> openInBase(const char* name,
                                                platform::Status& status) {
  std::string joined;
  if (!joinBase(name, joined)) {
    status = platform::Status::failure(kPathTooLong);
    return nullptr;
  }
  return platform::InputFile::openRegular(joined, status);
}

const char kPathTooLong[] = "the path is too long";
