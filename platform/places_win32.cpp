// Where the program is, and the user's own folder for its trace (win32.h).
#include <shlobj.h>

#include <cwchar>
#include <string>

#include "win32.h"  // the platform's own, beside this file

namespace platform {

namespace {

// True when `a` and `b` are the same path, letters compared as Windows
// compares names.
bool samePath(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The folder the installer noted that it put the program in, under `root`
// (HKLM for the whole machine, HKCU for the user), ending in a separator;
// empty where it noted none.
std::wstring installedFolder(HKEY root) {
  std::wstring folder(32768, L'\0');
  DWORD size = static_cast<DWORD>(folder.size() * sizeof(wchar_t));
  if (RegGetValueW(root, L"Software\\Logweld", L"InstallDir", RRF_RT_REG_SZ,
                   nullptr, &folder[0], &size) != ERROR_SUCCESS) {
    return std::wstring();
  }
  folder.resize(std::wcslen(folder.c_str()));
  if (!folder.empty() && folder.back() != L'\\') {
    folder += L'\\';
  }
  return folder;
}

}  // namespace

namespace {

// The program's own path, as the system's wide calls give it; empty where
// the system cannot say.
std::wstring ownPath() {
  std::wstring program(32768, L'\0');
  DWORD length = GetModuleFileNameW(nullptr, &program[0],
                                    static_cast<DWORD>(program.size()));
  program.resize(length < program.size() ? length : 0);
  return program;
}

}  // namespace

std::string ownProgramPath() {
  std::wstring program = ownPath();
  // Without the long form's \\?\ that a long path may come with: the
  // program's own paths are made from it as from a path typed.
  if (program.rfind(L"\\\\?\\", 0) == 0 &&
      program.rfind(L"\\\\?\\UNC\\", 0) != 0) {
    program.erase(0, 4);
  }
  return win32::narrow(program.c_str());
}

bool runsFrom(const char*) {
  // Installed is where an installer of ours noted that it put the program
  // (any folder the user chose), or anywhere under Program Files, where a
  // user's trace has no place even when the program may write there.
  const std::wstring program = ownPath();
  if (program.empty()) {
    return false;
  }
  const std::wstring folder = program.substr(0, program.rfind(L'\\') + 1);
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    std::wstring installed = installedFolder(root);
    if (!installed.empty() && samePath(folder, installed)) {
      return true;
    }
  }
  wchar_t programFiles[MAX_PATH];
  if (SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0,
                       programFiles) != S_OK) {
    return false;
  }
  std::wstring under = std::wstring(programFiles) + L"\\";
  return program.size() > under.size() &&
         samePath(program.substr(0, under.size()), under);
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

}  // namespace platform
