// Where the program is, and the user's own folder for its trace (win32.h).
#include <shlobj.h>

#include "win32.h"  // the platform's own, beside this file

namespace platform {

bool runsFrom(const char*) {
  // Installed is under Program Files, where the installer puts it (and
  // where a user's trace has no place, even when the program may write).
  wchar_t programFiles[MAX_PATH];
  if (SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0,
                       programFiles) != S_OK) {
    return false;
  }
  std::wstring program(32768, L'\0');
  DWORD length = GetModuleFileNameW(nullptr, &program[0],
                                    static_cast<DWORD>(program.size()));
  if (length == 0 || length >= program.size()) {
    return false;
  }
  program.resize(length);
  std::wstring folder = std::wstring(programFiles) + L"\\";
  return program.size() > folder.size() &&
         CompareStringOrdinal(program.c_str(), static_cast<int>(folder.size()),
                              folder.c_str(), static_cast<int>(folder.size()),
                              TRUE) == CSTR_EQUAL;
}

std::string userTraceDirectory() {
  std::wstring base = win32::environmentVariable(L"LOCALAPPDATA");
  if (base.empty()) {
    return std::string();
  }
  std::wstring folder = base + L"\\Logweld";
  if (!CreateDirectoryW(folder.c_str(), nullptr) &&
      GetLastError() != ERROR_ALREADY_EXISTS) {
    return std::string();
  }
  DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return std::string();
  }
  return win32::narrow(folder.c_str()) + "\\";
}

unsigned long processId() {
  return GetCurrentProcessId();
}

}  // namespace platform
