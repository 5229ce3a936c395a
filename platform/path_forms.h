// The forms of a Windows path, as pure text work: which form a path the
// program is given has, and the form the system's wide calls take it in.
// Portable, so that it is tested natively on every platform too; only the
// Windows platform files use it to talk to the system.
//
// The forms: "C:\x\Record005.log" (a full path), "C:Record005.log" and
// "C:" (relative to drive C's current folder), "x\Record005.log" (relative
// to the current folder), "\\server\share\x.log" (UNC), "\\?\C:\x.log"
// (the long form: no limit of 260 characters, and no name changed: trailing
// dots and spaces stay), "\\.\COM1" (a device). '/' and '\' both separate.
#ifndef LOGWELD_PLATFORM_PATH_FORMS_H_
#define LOGWELD_PLATFORM_PATH_FORMS_H_

#include <cstddef>
#include <string>

namespace platform {
namespace windows_paths {

// True for a path that starts with a drive and no separator after it
// ("Z:Record005.log", "Z:"): relative to that drive's current folder.
// `Text` is std::string (UTF-8) or std::wstring (UTF-16).
template <typename Text>
bool isDriveRelative(const Text& path) {
  auto letter = [](auto c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  };
  return path.size() >= 2 && letter(path[0]) && path[1] == ':' &&
         (path.size() == 2 || (path[2] != '\\' && path[2] != '/'));
}

// The length of the folder part of `path`: up to and including its last
// separator ('\\' or '/', whichever comes later); for a drive with no
// separator after it, the drive ("Z:"); 0 where it has none.
size_t folderPartLength(const std::string& path);

// True when the wide calls take `path` as it is: empty, or already in the
// long form ("\\?\") or a device's ("\\.\").
bool takenAsItIs(const std::wstring& path);

// The name of the environment variable in which cmd and Windows keep the
// current folder of `drive` ("=Z:").
std::wstring driveVariableName(wchar_t drive);
// The current folder of `drive`, ending in a separator, as the system
// resolves a path relative to it: the process's current folder `current`
// where that is on `drive`; else the variable's `value` (another drive's
// folder, as cmd keeps it); else the drive's root ("Z:\").
std::wstring driveFolder(wchar_t drive, const std::wstring& current,
                         std::wstring value);
// A drive-relative `path` ("Z:x\Record005.log") with its drive replaced by
// that drive's current folder (`folder`, from driveFolder).
std::wstring inDriveFolder(const std::wstring& path,
                           const std::wstring& folder);

// The long form of a full path that the system made (GetFullPathNameW),
// given with "\\?\" put in front of it: a device's path ("\\.\NUL") as it
// is, without that; a UNC path ("\\server\share") as "\\?\UNC\server\share";
// any other as given.
std::wstring longForm(std::wstring prefixedFull);

// The program's own path as the program takes it, from what the system
// gives (GetModuleFileNameW): a drive's path in the long form
// ("\\?\C:\x\logweld.exe") without its "\\?\", as a path typed; any
// other long form as it is, which the wide calls take as it is: a share's
// ("\\?\UNC\server\share\x"), a volume's without a drive letter
// ("\\?\Volume{GUID}\x", which without its "\\?\" would be a
// relative path).
std::wstring ownPathForm(std::wstring systemsPath);

}  // namespace windows_paths
}  // namespace platform

#endif  // LOGWELD_PLATFORM_PATH_FORMS_H_
