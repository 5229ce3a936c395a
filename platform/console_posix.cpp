// The console: the program's arguments, its messages and the progress line
// (posix.h).
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "posix.h"  // the platform's own, beside this file

namespace platform {

void setUpConsole() {
  // A standard stream that was closed when the program started would hand
  // its number to the next file opened, and messages would land in it.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (opened >= 0 && opened != fd) {
        close(opened);
      }
    }
  }
  // A reader of the error stream that has gone, or a file size limit, make
  // writes fail instead of ending the program; the failure is reported.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

std::vector<std::string> programArguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) {
    arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
  }
  return arguments;
}

namespace {

// Whether standard output is a terminal, asked once, as errorStreamIsTerminal
// asks of standard error.
bool outputIsTerminal() {
  static const bool terminal = isatty(STDOUT_FILENO) != 0;
  return terminal;
}

}  // namespace

void writeMessage(std::FILE* stream, const char* text, size_t length,
                  const std::string& shown) {
  if (stream == stdout ? outputIsTerminal() : errorStreamIsTerminal()) {
    std::fwrite(shown.data(), 1, shown.size(), stream);
    return;
  }
  std::fwrite(text, 1, length, stream);
}

bool errorStreamIsTerminal() {
  static const bool terminal = isatty(STDERR_FILENO) != 0;
  return terminal;
}

int errorStreamColumns() {
  struct winsize size;
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) {
    return 0;
  }
  return size.ws_col;
}

void drawProgressLine(const std::string& line, int rowsAbove) {
  // Up to the row the old line starts on, back to its start, the text, and
  // the rest of the screen erased: every row the old line took.
  std::string drawn;
  if (rowsAbove > 0) {
    drawn = "\033[" + std::to_string(rowsAbove) + "A";
  }
  drawn += "\r" + line + "\033[J";
  std::fwrite(drawn.data(), 1, drawn.size(), stderr);
}

}  // namespace platform
