// Helpers for the unit tests of the report layer and above.
#ifndef LOGWELD_TESTS_REPORT_TEST_UTIL_H_
#define LOGWELD_TESTS_REPORT_TEST_UTIL_H_

#include <cstdio>
#include <string>

// Catches what report() writes to the trace while it lives.
class ReportCapture {
 public:
  ReportCapture();
  ~ReportCapture();
  std::string text();

 private:
  std::string path_;
  std::FILE* file_;
  std::FILE* saved_;
};

#endif  // LOGWELD_TESTS_REPORT_TEST_UTIL_H_
