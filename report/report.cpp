#include "report/report.h"

#include <cstdarg>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "report/progress.h"
#include "report/shown.h"

std::FILE* traceFile = nullptr;

namespace {

// Where the reports of this thread go while a HeldReports lives.
thread_local ReportText* heldText = nullptr;

// The length of a message cut at its room, less a UTF-8 character that
// the cut left partial, so that no message ends in half a character.
size_t wholeCharacters(const char* text, size_t length) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  size_t start = length;
  while (start > 0 && length - start < 3 && (bytes[start - 1] & 0xc0) == 0x80) {
    --start;
  }
  if (start == 0) {
    return length;
  }
  size_t needed = utf8LengthOf(bytes[start - 1]);
  return needed > 1 && length - (start - 1) < needed ? start - 1 : length;
}

void writeReport(const char* text, size_t length, const std::string& shown) {
  eraseProgress();
  platform::writeMessage(stderr, text, length, shown);
  if (traceFile != nullptr) {
    // On its way at once: however the run ends, the trace holds what the
    // error stream has shown. A trace that can take no more (a full disk)
    // is closed where it stands, whole messages up to there; the run goes
    // on, every message still on the error stream.
    if (std::fwrite(text, 1, length, traceFile) != length ||
        std::fflush(traceFile) != 0) {
      std::fclose(traceFile);
      traceFile = nullptr;
    }
  }
}

}  // namespace

namespace reporting {

size_t formatMessage(char (&room)[kReportBufferSize], bool& cut,
                     const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  va_copy(again, arguments);
  int wanted = std::vsnprintf(room, kReportBufferSize, format, arguments);
  va_end(arguments);
  size_t length = wanted > 0 ? std::strlen(room) : 0;
  cut = wanted >= static_cast<int>(kReportBufferSize);
  if (cut) {
    // A cut message still ends its line, so that the next one starts a
    // line of its own: whether the whole one did is asked of the whole.
    std::string whole(static_cast<size_t>(wanted) + 1, '\0');
    std::vsnprintf(&whole[0], whole.size(), format, again);
    bool endsItsLine = whole[static_cast<size_t>(wanted) - 1] == '\n';
    length = wholeCharacters(room, endsItsLine ? length - 1 : length);
    if (endsItsLine) {
      room[length++] = '\n';
    }
  }
  va_end(again);
  room[length] = '\0';
  return length;
}

size_t wholeEscapes(const char* shown, size_t length) {
  // An escape is a backslash and three octal digits: a backslash among the
  // last three bytes with only digits after it starts one cut short.
  for (size_t back = 1; back <= 3 && back <= length; ++back) {
    char c = shown[length - back];
    if (c == '\\') {
      return length - back;
    }
    if (c < '0' || c > '7') {
      break;
    }
  }
  return length;
}

std::string shownArgument(const char* text) {
  if (text == nullptr) {
    text = "(null)";
  }
  return shownOnTerminal(text, std::strlen(text), Shown::kReported);
}

void deliver(const char* text, size_t length, const std::string& shown) {
  if (heldText != nullptr) {
    heldText->text.append(text, length);
    heldText->shown += shown;
    return;
  }
  writeReport(text, length, shown);
}

}  // namespace reporting

void reportText(const ReportText& text) {
  if (!text.text.empty()) {
    writeReport(text.text.data(), text.text.size(), text.shown);
  }
}

HeldReports::HeldReports(ReportText& text) {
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
