// Where the program is, and the user's own folder for its trace (win32.h).
#include <shlobj.h>

#include <cwchar>
#include <string>

#include "path_forms.h"  // the platform's own, beside this file
#include "win32.h"       // the platform's own, beside this file

namespace platform {

namespace {

// True when `a` and `b` are the same path, letters compared as Windows
// compares names.
bool samePath(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// True when the folders `a` and `b` are one folder, whatever names they
// are given by (another drive letter mapped onto it, an 8.3 short name,
// a junction): the same volume and file index, as files are compared.
// Where either cannot be opened, their paths are compared.
bool sameFolder(const std::wstring& a, const std::wstring& b) {
  BY_HANDLE_FILE_INFORMATION info[2];
  bool known = true;
  for (int i = 0; i < 2 && known; ++i) {
    // No access asked: a folder's identity needs none. Backup semantics
    // open a folder at all.
    HANDLE folder = CreateFileW(
        (i == 0 ? a : b).c_str(), 0,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    known = folder != INVALID_HANDLE_VALUE &&
            GetFileInformationByHandle(folder, &info[i]) != 0;
    if (folder != INVALID_HANDLE_VALUE) {
      CloseHandle(folder);
    }
  }
  if (!known) {
    auto bare = [](std::wstring path) {
      while (path.size() > 3 && path.back() == L'\\') {
        path.pop_back();
      }
      return path;
    };
    return samePath(bare(a), bare(b));
  }
  return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
         info[0].nFileIndexHigh == info[1].nFileIndexHigh &&
         info[0].nFileIndexLow == info[1].nFileIndexLow;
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
  return win32::narrow(windows_paths::ownPathForm(ownPath()).c_str());
}

std::string calledProgramPath(const std::string& called) {
  return called;  // GetModuleFileNameW always tells (ownProgramPath)
}

bool runsFrom(const char*, const std::string&) {
  // Installed is where an installer of ours noted that it put the program
  // (any folder the user chose), or anywhere under Program Files, where a
  // user's trace has no place even when the program may write there.
  const std::wstring program = ownPath();
  if (program.empty()) {
    return false;
  }
  const std::wstring folder = program.substr(0, program.rfind(L'\\') + 1);
  // Folders compared by what they are, not by how they are spelt.
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    std::wstring installed = installedFolder(root);
    if (!installed.empty() && sameFolder(folder, installed)) {
      return true;
    }
  }
  wchar_t programFiles[MAX_PATH];
  if (SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0,
                       programFiles) != S_OK) {
    return false;
  }
  // Program Files is the program's folder or one of the folders it is in.
  for (size_t end = folder.size() - 1; end != std::wstring::npos && end > 0;
       end = folder.rfind(L'\\', end - 1)) {
    if (sameFolder(folder.substr(0, end + 1), programFiles)) {
      return true;
    }
  }
  return false;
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
