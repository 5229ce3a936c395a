/*
 * Text-only helpers for Windows path forms: they find a path's folder part, spot forms the wide
 * calls take unchanged, resolve a drive-relative path against its drive's current folder, and turn
 * a full path into the long form and back. driveVariableName folds case so driveFolder can match
 * drives, and driveFolder's result feeds inDriveFolder. None of them calls the system.
 */
#include "path_forms.h"  // the platform's own, beside this file

#include <string>

namespace platform {
namespace windows_paths {

namespace {

const wchar_t kLongPrefix[] = L"\\\\?\\";
const wchar_t kDevicePrefix[] = L"\\\\.\\";
// Both prefixes are four characters long, so one count skips either.
const size_t kPrefixLength = 4;

bool startsWith(const std::wstring& text, const wchar_t* prefix,
                size_t at = 0) {
  // A text shorter than the prefix compares unequal, so the answer is false.
  return text.compare(at, std::char_traits<wchar_t>::length(prefix), prefix) ==
         0;
}

}  // namespace

size_t folderPartLength(const std::string& path) {
  size_t separator = path.find_last_of("\\/");
  if (separator != std::string::npos) {
    return separator + 1;
  }
  // For "Z:x.log", with no separator, 2 keeps "Z:" as the folder part.
  return isDriveRelative(path) ? 2 : 0;
}

bool takenAsItIs(const std::wstring& path) {
  return path.empty() || startsWith(path, kLongPrefix) ||
         startsWith(path, kDevicePrefix);
}

std::wstring driveVariableName(wchar_t drive) {
  // Only ASCII lowercase is folded, so 'c' and 'C' both give "=C:".
  const wchar_t upper = (drive >= L'a' && drive <= L'z')
                            ? static_cast<wchar_t>(drive - L'a' + L'A')
                            : drive;
  return std::wstring{L'=', upper, L':'};
}

std::wstring driveFolder(wchar_t drive, const std::wstring& current,
                         std::wstring value) {
  // The current folder is on the drive: "C:\rec" for 'c' or 'C'.
  if (current.size() >= 2 && current[1] == L':' &&
      driveVariableName(current[0]) == driveVariableName(drive)) {
    value = current;
  }
  if (value.empty()) {
    // "=Z:" without its '=' plus a separator gives the root "Z:\".
    return driveVariableName(drive).substr(1) + L"\\";
  }
  if (value.back() != L'\\' && value.back() != L'/') {
    value += L'\\';
  }
  return value;
}

std::wstring inDriveFolder(const std::wstring& path,
                           const std::wstring& folder) {
  // Folder "C:\rec\" with "C:x\a.log" gives "C:\rec\x\a.log".
  return folder + path.substr(2);
}

std::wstring longForm(std::wstring prefixedFull) {
  if (startsWith(prefixedFull, kDevicePrefix, kPrefixLength)) {
    return prefixedFull.substr(kPrefixLength);
  }
  if (startsWith(prefixedFull, L"\\\\", kPrefixLength)) {
    // The two backslashes after the prefix are skipped, so "\\?\\\server\share" becomes
    // "\\?\UNC\server\share".
    return std::wstring(kLongPrefix) + L"UNC\\" +
           prefixedFull.substr(kPrefixLength + 2);
  }
  return prefixedFull;
}

std::wstring ownPathForm(std::wstring systemsPath) {
  const std::wstring afterPrefix = startsWith(systemsPath, kLongPrefix)
                                       ? systemsPath.substr(kPrefixLength)
                                       : std::wstring();
  auto letter = [](wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
  };
  // Only a letter, a colon and a separator right after the prefix drop it.
  if (afterPrefix.size() >= 3 && letter(afterPrefix[0]) &&
      afterPrefix[1] == L':' &&
      (afterPrefix[2] == L'\\' || afterPrefix[2] == L'/')) {
    return afterPrefix;
  }
  return systemsPath;
}

}  // namespace windows_paths
}  // namespace platform
