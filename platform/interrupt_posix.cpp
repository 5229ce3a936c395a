// What a signal that ends the program does to an unfinished result and to
// the progress line (posix.h).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "posix.h"  // the platform's own, beside this file

namespace platform {

namespace {

// The registered path, kept where a signal handler may read it.
char interruptPath[4096];
volatile sig_atomic_t interruptArmed = 0;
// Whether a progress line stands on the terminal, for the handler to erase.
volatile sig_atomic_t progressShown = 0;
// What erases it: back to the line's start, and the rest of the screen
// erased (with the "^C" the terminal echoed after the line).
const char kEraseProgress[] = "\r\033[J";
// True for a signal whose default action ends the program: every one but
// those that stop or continue it or are ignored by default. SIGKILL and
// SIGSTOP cannot be caught at all. Real-time signals end it too.
bool endsProgramByDefault(int number) {
  switch (number) {
    case SIGKILL:
    case SIGSTOP:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
    case SIGCONT:
    case SIGCHLD:
    case SIGURG:
    case SIGWINCH:
      return false;
    default:
      return true;
  }
}

void onEndingSignal(int signalNumber) {
  if (interruptArmed) {
    unlink(interruptPath);
  }
  if (progressShown) {
    // Nothing to be done should the write fail: the program is ending.
    ssize_t written =
        write(STDERR_FILENO, kEraseProgress, sizeof kEraseProgress - 1);
    (void)written;
  }
  // End the way the signal would have ended the program: it is delivered
  // again, with its default action, once this handler returns.
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

// Puts onEndingSignal in place for every signal that would end the program.
void handleEndingSignals() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = onEndingSignal;
  // Another ending signal waits while the handler runs.
  sigfillset(&action.sa_mask);
  for (int number = 1; number < NSIG; ++number) {
    struct sigaction previous;
    // Only a signal that would end the program is taken over: one that the
    // caller chose to ignore (as nohup does, and as the program does with
    // SIGPIPE and SIGXFSZ) stays ignored, and one that a host of this code
    // handles (a fuzzer's timer, a sanitizer's crash report) stays with its
    // handler. Numbers the C library keeps for itself cannot be asked.
    if (!endsProgramByDefault(number) ||
        sigaction(number, nullptr, &previous) != 0) {
      continue;
    }
    bool plainHandler = (previous.sa_flags & SA_SIGINFO) == 0;
    if (plainHandler && (previous.sa_handler == SIG_DFL ||
                         previous.sa_handler == onEndingSignal)) {
      sigaction(number, &action, nullptr);
    }
  }
}

}  // namespace

void removeOnInterrupt(const std::string& path) {
  interruptArmed = 0;
  size_t length = std::min(path.size(), sizeof interruptPath - 1);
  std::memcpy(interruptPath, path.data(), length);
  interruptPath[length] = '\0';
  interruptArmed = length == path.size();
  handleEndingSignals();
}

void keepOnInterrupt() {
  interruptArmed = 0;
}

void eraseProgressOnInterrupt(bool lineShown) {
  if (lineShown && !progressShown) {
    handleEndingSignals();
  }
  progressShown = lineShown;
}

}  // namespace platform
