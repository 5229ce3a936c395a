#include "driver/report.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/test_util.h"

namespace {

TEST(Report, AddsNothingAndCutsLongMessages) {
  ReportCapture capture;
  report("%02d ", -1);
  report("%08x|%02x\n", 0xffffffffu, 0xc8u);
  report("%s", std::string(600, 'm').c_str());
  EXPECT_EQ("-1 ffffffff|c8\n" + std::string(499, 'm'), capture.text());
}

// A cut never leaves half a UTF-8 character: the message then ends before
// it. Characters of 2, 3 and 4 bytes, cut after each of their bytes but
// the last.
TEST(Report, CutsBeforeAPartialCharacter) {
  for (std::string character :
       {"\xc3\xbc", "\xe9\x8c\xb2", "\xf0\x9f\x8e\xae"}) {
    for (size_t before = 500 - character.size(); before < 499; ++before) {
      SCOPED_TRACE(::testing::Message()
                   << character.size() << "-byte character at " << before);
      ReportCapture capture;
      report("%s", (std::string(before, 'm') + character + "tail").c_str());
      EXPECT_EQ(std::string(before, 'm'), capture.text());
    }
  }
  // Cut after a whole character: as before.
  ReportCapture capture;
  report("%s", (std::string(497, 'm') + "\xc3\xbc" + "tail").c_str());
  EXPECT_EQ(std::string(497, 'm') + "\xc3\xbc", capture.text());
}

}  // namespace
