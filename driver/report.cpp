#include "driver/report.h"

#include <cstdarg>
#include <cstring>

#include "driver/progress.h"
#include "platform/platform.h"

std::FILE* traceFile = nullptr;
char reportBuffer[kReportBufferSize];

namespace {

// Where the reports of this thread go while a HeldReports lives.
thread_local std::string* heldText = nullptr;

// The length of a message cut at its room, less a UTF-8 character that
// the cut left partial, so that no message ends in half a character.
size_t wholeCharacters(const char* text, size_t length) {
  size_t start = length;
  while (start > 0 && length - start < 3 &&
         (static_cast<unsigned char>(text[start - 1]) & 0xc0) == 0x80) {
    --start;
  }
  if (start == 0) {
    return length;
  }
  auto lead = static_cast<unsigned char>(text[start - 1]);
  size_t needed = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
  return length - (start - 1) < needed ? start - 1 : length;
}

void writeReport(const char* text, size_t length) {
  eraseProgress();
  platform::writeMessage(stderr, text, length);
  if (traceFile != nullptr) {
    // On its way at once: however the run ends, the trace holds what the
    // error stream has shown.
    std::fwrite(text, 1, length, traceFile);
    std::fflush(traceFile);
  }
}

// True when the message `format` makes of `arguments` ends a line.
bool endsItsLine(const char* format, va_list arguments, int length) {
  std::string whole(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(&whole[0], whole.size(), format, arguments);
  return length > 0 && whole[static_cast<size_t>(length) - 1] == '\n';
}

}  // namespace

void report(const char* format, ...) {
  // A held report is formatted in room of its own: other threads report
  // meanwhile.
  char heldBuffer[kReportBufferSize];
  char* buffer = heldText != nullptr ? heldBuffer : reportBuffer;
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  va_copy(again, arguments);
  int wanted = std::vsnprintf(buffer, kReportBufferSize, format, arguments);
  va_end(arguments);
  if (wanted < 0) {
    buffer[0] = '\0';
  }
  size_t length = std::strlen(buffer);
  if (wanted >= static_cast<int>(kReportBufferSize)) {
    // A cut message still ends its line, so that the next one starts a
    // line of its own.
    bool lineEnd = endsItsLine(format, again, wanted);
    length = wholeCharacters(buffer, lineEnd ? length - 1 : length);
    if (lineEnd) {
      buffer[length++] = '\n';
    }
    buffer[length] = '\0';
  }
  va_end(again);
  if (heldText != nullptr) {
    heldText->append(buffer, length);
    return;
  }
  writeReport(buffer, length);
}

void reportText(const std::string& text) {
  if (!text.empty()) {
    writeReport(text.data(), text.size());
  }
}

HeldReports::HeldReports(std::string& text) {
  heldText = &text;
}

HeldReports::~HeldReports() {
  heldText = nullptr;
}

void reportReason(const std::string& reason) {
  report("  %s\n", reason.c_str());
}

void reportReadingError(const char* name, const std::string& reason) {
  report("Error reading %s\n", name);
  reportReason(reason);
}

void showUsage() {
  report("Usage:\n");
  report("   Logweld <LastRecordFileName>\n");
  report("What we will attempt is:\n");
  report("1 - Look at all files in default directory named Recordnnn.log\n");
  report("    and at all such file in subdirectories named Logsnn\n");
  report("2 - Starting with the filed named on the command line\n");
  report("3 - Find a file that will fit in front of it..\n");
  report("4 - Splice the two together.\n");
  report("5 - Go back to step 3 and try to extend backward\n\n");
  report("      Press 'Enter'\n");
  waitForEnter(98);
}

void waitForEnter(int limit) {
  char line[100];
  if (limit + 1 > static_cast<int>(sizeof line)) {
    limit = static_cast<int>(sizeof line) - 1;
  }
  if (std::fgets(line, limit + 1, stdin) == nullptr) {
    std::clearerr(stdin);
  }
}
