// The console: the program's arguments, its messages and the progress line
// (win32.h).
#include "win32.h"  // the platform's own, beside this file

// shellapi.h needs what windows.h declares.
#include <shellapi.h>

#include <cstdio>

namespace platform {

using win32::narrow;
using win32::widen;

void setUpConsole() {
  // Each message reaches a pipe or a file as it is reported, as on a
  // console: a program reading the error stream (Git Bash, an IDE, a
  // script) sees the run as it goes.
  std::setvbuf(stderr, nullptr, _IONBF, 0);
}

std::vector<std::string> programArguments(int, char**) {
  // The wide command line holds every name whole; the narrow argv only
  // what the ANSI code page can hold.
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) {
    return arguments;
  }
  for (int i = 0; i < count; ++i) {
    arguments.push_back(narrow(wide[i]));
  }
  LocalFree(wide);
  return arguments;
}

namespace {

// True when the standard handle `which` is a console: asked once for each,
// as the answer cannot change during a run.
bool isConsole(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  DWORD mode;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         GetConsoleMode(handle, &mode);
}

bool outputIsConsole() {
  static const bool console = isConsole(STD_OUTPUT_HANDLE);
  return console;
}

}  // namespace

void writeMessage(std::FILE* stream, const char* text, size_t length,
                  const std::string& shown) {
  if (stream == stdout ? outputIsConsole() : errorStreamIsTerminal()) {
    // A console shows UTF-16 as named, whatever its code page; control
    // characters are shown escaped, so that no name or line can drive it.
    std::fflush(stream);
    std::wstring wide = widen(shown.data(), shown.size());
    DWORD written;
    WriteConsoleW(
        GetStdHandle(stream == stdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE),
        wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  // A file or a pipe gets the UTF-8 bytes; text mode makes the line ends
  // CR LF.
  std::fwrite(text, 1, length, stream);
}

bool errorStreamIsTerminal() {
  static const bool console = isConsole(STD_ERROR_HANDLE);
  return console;
}

int errorStreamColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
    return 0;
  }
  return info.srWindow.Right - info.srWindow.Left + 1;
}

void drawProgressLine(const std::string& line, int) {
  // A console without escape sequences: the line is blanked to its last
  // column but one (where the console would wrap), then drawn.
  int columns = errorStreamColumns();
  std::string drawn = "\r";
  drawn.append(static_cast<size_t>(columns > 1 ? columns - 1 : 0), ' ');
  drawn += "\r" + line;
  std::wstring wide = widen(drawn);
  DWORD written;
  WriteConsoleW(GetStdHandle(STD_ERROR_HANDLE), wide.data(),
                static_cast<DWORD>(wide.size()), &written, nullptr);
}

void eraseProgressOnInterrupt(bool) {
  // The console's own Ctrl-C handling leaves the line as it is; what a
  // console event does is interrupt_win32.cpp's.
}

}  // namespace platform
