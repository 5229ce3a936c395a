// The one channel for the program's messages, and the console's waits.
#ifndef LOGWELD_REPORT_REPORT_H_
#define LOGWELD_REPORT_REPORT_H_

#include <cstddef>
#include <cstdio>
#include <string>

// Room for one message; a longer one is cut to its first 499 bytes, or
// fewer where the cut would leave half a UTF-8 character. A message that
// ends its line still does so once cut: its last byte kept is a newline.
constexpr size_t kReportBufferSize = 500;

// The trace file "SpliceTrace.txt", or null when it could not be created.
extern std::FILE* traceFile;

// Formats a message into reportBuffer, then writes it to the standard error
// stream and to traceFile, and hands it to the system before returning.
// Adds nothing: messages carry their own newlines.
void report(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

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
