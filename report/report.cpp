#include "report/report.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "report/progress.h"
#include "report/shown.h"

std::FILE* traceFile = nullptr;
// The text of the message being reported (one held for later is formatted
// in room of its own).
char reportBuffer[kReportBufferSize];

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
    // error stream has shown.
    std::fwrite(text, 1, length, traceFile);
    std::fflush(traceFile);
  }
}

// One part of a message: the format's own text, or what one conversion
// made of its argument (a name, a line of a recording, a number).
struct Part {
  std::string text;
  bool reported;
};

// The message `format` makes of `arguments`, part by part. False where
// the format holds a conversion this does not know.
bool formatParts(const char* format, va_list arguments,
                 std::vector<Part>& parts) {
  std::string own;
  auto add = [&](std::string made) {
    parts.push_back({own, false});
    own.clear();
    parts.push_back({std::move(made), true});
  };
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%' || p[1] == '%') {
      own += *p;
      p += *p == '%';
      continue;
    }
    const char* start = p++;
    p += std::strspn(p, "-+ #0");
    p += std::strspn(p, "0123456789");
    size_t longs = std::strspn(p, "l");
    p += longs;
    std::string conversion(start, static_cast<size_t>(p - start) + 1);
    auto made = [&](auto value) {
      int size = std::snprintf(nullptr, 0, conversion.c_str(), value);
      std::string text(static_cast<size_t>(size > 0 ? size : 0) + 1, '\0');
      std::snprintf(&text[0], text.size(), conversion.c_str(), value);
      text.pop_back();
      return text;
    };
    bool isSigned = *p == 'd' || *p == 'i';
    if (*p == 's' && longs == 0) {
      const char* text = va_arg(arguments, const char*);
      add(made(text != nullptr ? text : "(null)"));
    } else if (isSigned || *p == 'u' || *p == 'x' || *p == 'X') {
      if (longs == 0) {
        add(isSigned ? made(va_arg(arguments, int))
                     : made(va_arg(arguments, unsigned)));
      } else if (longs == 1) {
        add(isSigned ? made(va_arg(arguments, long))
                     : made(va_arg(arguments, unsigned long)));
      } else {
        add(isSigned ? made(va_arg(arguments, long long))
                     : made(va_arg(arguments, unsigned long long)));
      }
    } else {
      return false;
    }
  }
  parts.push_back({own, false});
  return true;
}

// What a terminal is shown of a message whose text for the trace is the
// first `length` bytes of what `format` makes of `arguments`, followed by
// a newline where `lineEndAdded` (a cut message): the format's own text
// with its line ends, and what the arguments made with every control
// character escaped, so that no name or line can start a line of its own.
std::string shownText(const char* format, va_list arguments, const char* text,
                      size_t length, bool lineEndAdded) {
  std::vector<Part> parts;
  if (!formatParts(format, arguments, parts)) {
    return shownOnTerminal(text, length);
  }
  std::string shown;
  size_t left = length - (lineEndAdded ? 1 : 0);
  for (const Part& part : parts) {
    size_t taken = std::min(left, part.text.size());
    shown +=
        shownOnTerminal(part.text.data(), taken,
                        part.reported ? Shown::kReported : Shown::kMessage);
    left -= taken;
  }
  return lineEndAdded ? shown + "\n" : shown;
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
  va_list forShown;
  va_copy(forShown, arguments);
  int wanted = std::vsnprintf(buffer, kReportBufferSize, format, arguments);
  va_end(arguments);
  if (wanted < 0) {
    buffer[0] = '\0';
  }
  size_t length = std::strlen(buffer);
  bool lineEndAdded = false;
  if (wanted >= static_cast<int>(kReportBufferSize)) {
    // A cut message still ends its line, so that the next one starts a
    // line of its own.
    lineEndAdded = endsItsLine(format, again, wanted);
    length = wholeCharacters(buffer, lineEndAdded ? length - 1 : length);
    if (lineEndAdded) {
      buffer[length++] = '\n';
    }
    buffer[length] = '\0';
  }
  va_end(again);
  std::string shown;
  if (platform::errorStreamIsTerminal()) {
    shown = shownText(format, forShown, buffer, length, lineEndAdded);
  }
  va_end(forShown);
  if (heldText != nullptr) {
    heldText->text.append(buffer, length);
    heldText->shown += shown;
    return;
  }
  writeReport(buffer, length, shown);
}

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
