// What Ctrl-C and the console's other events do to an unfinished result
// (win32.h).
#include <cstring>

#include "win32.h"  // the platform's own, beside this file

namespace platform {

namespace {

// The registered path in the form the wide calls take, kept where the
// console handler's thread may read it.
wchar_t interruptPath[32768];
volatile LONG interruptArmed = 0;
bool handlerInstalled = false;

BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (InterlockedCompareExchange(&interruptArmed, 0, 0) != 0) {
        // The file is open with FILE_SHARE_DELETE: its name goes now, its
        // data when the process ends.
        DeleteFileW(interruptPath);
      }
      break;
    default:
      break;
  }
  return FALSE;  // let the default handler end the process
}

}  // namespace

void removeOnInterrupt(const std::string& path) {
  InterlockedExchange(&interruptArmed, 0);
  std::wstring wide = win32::systemPath(path);
  if (wide.size() >= sizeof interruptPath / sizeof *interruptPath) {
    return;
  }
  std::memcpy(interruptPath, wide.c_str(),
              (wide.size() + 1) * sizeof *interruptPath);
  if (!handlerInstalled) {
    handlerInstalled = SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0;
  }
  InterlockedExchange(&interruptArmed, 1);
}

void keepOnInterrupt() {
  InterlockedExchange(&interruptArmed, 0);
}

}  // namespace platform
