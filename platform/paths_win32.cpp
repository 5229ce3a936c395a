// The program's paths as the system's wide calls take them (win32.h).
#include <cwchar>
#include <utility>

#include "path_forms.h"  // the platform's own, beside this file
#include "win32.h"       // the platform's own, beside this file

namespace platform {

const char kPathSeparator = '\\';
const LetterCase kNameLetterCase = LetterCase::kAsciiFolded;

size_t folderPartLength(const std::string& path) {
  return windows_paths::folderPartLength(path);
}

namespace win32 {

// Text is UTF-8 everywhere but here: the system's wide calls take UTF-16.
// One call: a UTF-8 text never needs more UTF-16 units than it has bytes.
std::wstring widen(const char* text, size_t length) {
  std::wstring wide(length, L'\0');
  if (length == 0) {
    return wide;
  }
  int size = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(length),
                                 &wide[0], static_cast<int>(length));
  wide.resize(static_cast<size_t>(size > 0 ? size : 0));
  return wide;
}

std::wstring widen(const std::string& text) {
  return widen(text.data(), text.size());
}

// One call: a UTF-16 unit never needs more than three bytes of UTF-8.
std::string narrow(const wchar_t* wide) {
  size_t units = std::wcslen(wide);
  std::string text(units * 3, '\0');
  if (units == 0) {
    return text;
  }
  int size =
      WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(units), &text[0],
                          static_cast<int>(text.size()), nullptr, nullptr);
  text.resize(static_cast<size_t>(size > 0 ? size : 0));
  return text;
}

// The value of an environment variable; empty where it is not set.
std::wstring environmentVariable(const wchar_t* name) {
  DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
  if (needed == 0) {
    return std::wstring();
  }
  std::wstring value(needed, L'\0');
  DWORD got = GetEnvironmentVariableW(name, &value[0], needed);
  value.resize(got < needed ? got : 0);
  return value;
}

namespace {

// The current folder of a drive, ending in a separator: the process's
// current folder where it is on that drive; else what cmd and Windows keep
// in the environment variable "=X:"; else the drive's root. Read here,
// before any call that takes a path, as Windows resolves a drive-relative
// path so (and Wine's own resolving of one fails).
std::wstring driveFolder(wchar_t drive) {
  std::wstring current(32768, L'\0');
  DWORD length =
      GetCurrentDirectoryW(static_cast<DWORD>(current.size()), &current[0]);
  current.resize(length < current.size() ? length : 0);
  return windows_paths::driveFolder(
      drive, current,
      environmentVariable(windows_paths::driveVariableName(drive).c_str()));
}

}  // namespace

std::wstring systemPath(const std::string& path) {
  std::wstring wide = widen(path);
  if (windows_paths::takenAsItIs(wide)) {
    return wide;
  }
  if (windows_paths::isDriveRelative(wide)) {
    wide = windows_paths::inDriveFolder(wide, driveFolder(wide[0]));
  }
  // Made in place after the \\?\ that it needs: in one call where the
  // room guessed (the path and a folder of MAX_PATH before it) suffices.
  const size_t kPrefix = 4;
  std::wstring full(L"\\\\?\\");
  DWORD room = static_cast<DWORD>(wide.size() + MAX_PATH);
  DWORD got = 0;
  for (;;) {
    full.resize(kPrefix + room);
    got = GetFullPathNameW(wide.c_str(), room, &full[kPrefix], nullptr);
    if (got < room) {
      break;
    }
    room = got;  // the room it needs, with its terminating null
  }
  if (got == 0) {
    return wide;
  }
  full.resize(kPrefix + got);
  return windows_paths::longForm(std::move(full));
}

}  // namespace win32
}  // namespace platform
