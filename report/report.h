// The one channel for the program's messages, and the console's waits.
#ifndef LOGWELD_REPORT_REPORT_H_
#define LOGWELD_REPORT_REPORT_H_

#include <cstddef>
#include <cstdio>
#include <string>
#include <type_traits>

#include "platform/platform.h"

// Room for one message; a longer one is cut to its first 499 bytes, or
// fewer where the cut would leave half a UTF-8 character. A message that
// ends its line still does so once cut: its last byte kept is a newline.
constexpr size_t kReportBufferSize = 500;

// The trace file "SpliceTrace.txt", or null when it could not be created.
extern std::FILE* traceFile;

namespace reporting {

// Formats `format` with the arguments that follow as printf does into
// `room`, cut as kReportBufferSize says; returns the length kept, and
// whether it was cut.
size_t formatMessage(char (&room)[kReportBufferSize], bool& cut,
                     const char* format, ...);

// The length of a message made safe to show and cut at `length`, less an
// escape ("\ooo") that the cut left partial.
size_t wholeEscapes(const char* shown, size_t length);

// Writes a message formatted by report(): `text` as the trace and a
// redirected error stream get it, `shown` as a terminal is shown it (only
// where the error stream is a terminal); or keeps both where this thread's
// reports are held (HeldReports).
void deliver(const char* text, size_t length, const std::string& shown);

// An argument as a terminal is shown it: a C string made safe to show,
// every control character escaped (shownOnTerminal, Shown::kReported); a
// number as it is.
std::string shownArgument(const char* text);
inline std::string shownArgument(char* text) {
  return shownArgument(static_cast<const char*>(text));
}
template <typename Number>
Number shownArgument(Number number) {
  static_assert(std::is_integral<Number>::value,
                "report() takes C strings and integers");
  return number;
}

// What is handed to printf for an argument made safe to show.
inline const char* passed(const std::string& text) {
  return text.c_str();
}
template <typename Number>
Number passed(Number number) {
  return number;
}

// The message as a terminal is shown it: `format`'s own text as it is,
// the arguments made safe (shownArgument), cut to the same room as the
// text, never inside an escape.
template <typename... Shown>
std::string shownMessage(const char* format, const Shown&... arguments) {
  char room[kReportBufferSize];
  bool cut = false;
  size_t length = formatMessage(room, cut, format, passed(arguments)...);
  if (!cut) {
    return std::string(room, length);
  }
  bool endsItsLine = length > 0 && room[length - 1] == '\n';
  std::string shown(room, wholeEscapes(room, length - endsItsLine));
  return endsItsLine ? shown + '\n' : shown;
}

}  // namespace reporting

// Formats a message as printf does from `format` and `arguments` (C
// strings and integers), then writes it to the standard error stream and
// to traceFile, and hands it to the system before returning. Adds nothing:
// messages carry their own newlines. A terminal is shown the message
// formatted again from the same arguments, each made safe to show, so that
// no name or line of a recording can drive it; the format's own text (its
// line ends) as it is.
//
// Where the build checks formats (LOGWELD_CHECK_FORMATS, an object library
// of the development build that is never linked), report is declared as
// printf is, so that the compiler checks every call's format against its
// arguments.
#ifdef LOGWELD_CHECK_FORMATS
void report(const char* format, ...) __attribute__((format(printf, 1, 2)));
#else
template <typename... Arguments>
void report(const char* format, Arguments... arguments) {
  char text[kReportBufferSize];
  bool cut = false;
  size_t length = reporting::formatMessage(text, cut, format, arguments...);
  std::string shown;
  if (platform::errorStreamIsTerminal()) {
    shown =
        reporting::shownMessage(format, reporting::shownArgument(arguments)...);
  }
  reporting::deliver(text, length, shown);
}
#endif

// What reports held for later made: their text, as the trace and a
// redirected error stream get it, and as a terminal is shown it.
struct ReportText {
  std::string text;
  std::string shown;  // only where the error stream is a terminal
};

// Writes what reports held by a HeldReports made, as report() would have
// written it.
void reportText(const ReportText& text);

// While one lives, the reports of the thread that made it are appended to
// `text` instead of being written, each formatted as report() formats it:
// a scan on another thread keeps its messages so, to have them written
// later in their place (reportText). One at a time per thread.
class HeldReports {
 public:
  explicit HeldReports(ReportText& text);
  ~HeldReports();
  HeldReports(const HeldReports&) = delete;
  HeldReports& operator=(const HeldReports&) = delete;
};

// Reports why the failure that has just been reported happened, on an
// indented line of its own ("  No space left on device").
void reportReason(const std::string& reason);

// Reports "Error reading <name>" and the reason: a record file, or a
// directory the search must read, that could not be read to its end.
void reportReadingError(const char* name, const std::string& reason);

// Reports the usage text, then waits for Enter.
void showUsage();

// Reads one line from standard input, taking at most `limit` characters of
// it; returns at once at the end of the input.
void waitForEnter(int limit);

#endif  // LOGWELD_REPORT_REPORT_H_
