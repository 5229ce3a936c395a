// What the Windows platform files share, and only they include (as
// "win32.h", beside them): text in the system's UTF-16, paths in the form
// its wide calls take, waiting out a file another program holds, and a
// system error's Status. Each concern has a file of its own:
//   paths_win32.cpp       the program's paths as the system takes them
//   identity_win32.cpp    which file an open file is (and its volume), and
//                         which process this is
//   files_win32.cpp       the file operations of the table (os.h)
//   console_win32.cpp     the console: arguments, messages, progress line
//   interrupt_win32.cpp   what Ctrl-C and the console's other events do
//   places_win32.cpp      where the program is, and the user's own folder
#ifndef LOGWELD_PLATFORM_WIN32_H_
#define LOGWELD_PLATFORM_WIN32_H_

#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0600  // SetFileInformationByHandle
#endif
#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace platform {
namespace win32 {

inline HANDLE asHandle(intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

// Text is UTF-8 everywhere but here: the system's wide calls take UTF-16.
std::wstring widen(const char* text, size_t length);
std::wstring widen(const std::string& text);
std::string narrow(const wchar_t* wide);

// The value of an environment variable; empty where it is not set.
std::wstring environmentVariable(const wchar_t* name);

// The path as the wide calls take it whatever its length: the full path in
// its \\?\ form, which lifts the 260-character limit; a drive-relative
// path resolved from the drive's current folder first. Devices (\\.\NUL)
// and paths already in that form are left as they are
// (platform/path_forms.h).
std::wstring systemPath(const std::string& path);

// The failure of `call` on `path` that `error` (GetLastError(), taken right
// after the call) tells.
inline Status failed(DWORD error, const char* call,
                     const std::string& path = std::string()) {
  return Status::systemError(error, call, path);
}

// Which errors say that another program holds a file for a moment.
enum class Held {
  kOpening,  // a sharing or lock violation: the file is open elsewhere
  kNaming,   // those, and access denied, which a virus scanner's hold on a
             // file gives a rename or a removal
};

inline bool heldByAnother(DWORD error, Held kind) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
         (kind == Held::kNaming && error == ERROR_ACCESS_DENIED);
}

// The error of a call that failed, taken from GetLastError() right after
// it; ERROR_SUCCESS where it did not fail.
inline DWORD errorUnless(bool done) {
  return done ? ERROR_SUCCESS : GetLastError();
}

// Runs `attempt`, which returns its error as a value (ERROR_SUCCESS when
// done), until it succeeds, or fails for another reason than a file held
// by another program, or about five seconds have gone by in pauses that
// grow from 10 ms to half a second. Returns the last attempt's error.
// While it waits, heldFileNotice (platform.h) is told of `path`, the file
// held, and then that the wait is over.
template <typename Attempt>
DWORD retryWhileHeld(Held kind, const std::string& path, Attempt attempt) {
  constexpr DWORD kMostWaited = 5000;
  DWORD pause = 10;
  bool told = false;
  for (DWORD waited = 0;;
       waited += pause, pause = pause < 250 ? pause * 2 : 500) {
    DWORD error = attempt();
    if (error == ERROR_SUCCESS || !heldByAnother(error, kind) ||
        waited >= kMostWaited) {
      if (told && heldFileNotice != nullptr) {
        heldFileNotice(std::string());
      }
      return error;
    }
    if (!told && heldFileNotice != nullptr) {
      heldFileNotice(path);
      told = true;
    }
    Sleep(pause);
  }
}

// The identity of the file open as `handle`, named `name` (its full path,
// as systemPath made it) and `path`, from what the open handle tells and
// `basic`, asked already; `isLink` when the name opened was a link to it.
Status identityOf(HANDLE handle, const std::wstring& name,
                  const std::string& path, const FILE_BASIC_INFO& basic,
                  bool isLink, FileIdentity& identity);

}  // namespace win32
}  // namespace platform

#endif  // LOGWELD_PLATFORM_WIN32_H_
