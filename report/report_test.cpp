#include "report/report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support/report_test_util.h"
#include "tests/support/test_util.h"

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

// A cut message that ended its line still ends it, whatever else it cuts
// (a name, half a character): what follows starts a line of its own.
TEST(Report, CutMessageKeepsItsLineEnd) {
  const std::string base(480, 'd');
  const struct {
    std::string argument;
    std::string expected;  // after "Path = "
  } cases[] = {
      {base + "Record005.log", base + "Record005.l\n"},
      {std::string(496, 'm'), std::string(491, 'm') + "\n"},
      // The cut falls in a 3-byte character: it goes whole.
      {std::string(488, 'm') + "\xe9\x8c\xb2\xe9\x8c\xb2",
       std::string(488, 'm') + "\xe9\x8c\xb2\n"},
      {std::string(490, 'm') + "\xe9\x8c\xb2\xe9\x8c\xb2",
       std::string(490, 'm') + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument.size());
    ReportCapture capture;
    report("Path = %s\n", c.argument.c_str());
    report("next\n");
    EXPECT_EQ("Path = " + c.expected + "next\n", capture.text());
  }
  // Held for later, as a scan on another thread reports: the same.
  ReportText held;
  {
    HeldReports holding(held);
    report("Path = %s\n", cases[0].argument.c_str());
  }
  EXPECT_EQ("Path = " + cases[0].expected, held.text);
}

// On a terminal a message is made safe first, then cut to the same room,
// before an escape the cut would split: what is shown is never a partial
// escape that reads as another byte.
TEST(Report, TerminalTextIsCutBeforeAnEscape) {
  for (size_t lead = 486; lead < 499; ++lead) {
    SCOPED_TRACE(lead);
    const std::string name = std::string(lead, 'm') + std::string(10, '\x01');
    // The room less the line end, in whole escapes of four bytes.
    size_t escapes = std::min<size_t>(10, (kReportBufferSize - 2 - lead) / 4);
    std::string expected = std::string(lead, 'm');
    for (size_t i = 0; i < escapes; ++i) {
      expected += "\\001";
    }
    EXPECT_EQ(expected + "\n",
              reporting::shownMessage("%s\n",
                                      reporting::shownArgument(name.c_str())));
  }
  // Not cut: every escape, as made.
  EXPECT_EQ(
      "Path = a\\033b\n",
      reporting::shownMessage("Path = %s\n", reporting::shownArgument("a\x1b"
                                                                      "b")));
}

#ifndef _WIN32
// A trace that can take no more (a full disk: /dev/full) is closed where
// it stands, and the messages after go on to the error stream alone.
TEST(Report, TraceThatCannotBeWrittenIsGivenUp) {
  std::FILE* saved = traceFile;
  traceFile = std::fopen("/dev/full", "w");
  ASSERT_NE(nullptr, traceFile);
  ScratchDirectory scratch("full-trace");
  StderrCapture errors(scratch.path() + "stderr");
  report("first\n");
  EXPECT_EQ(nullptr, traceFile);
  report("second\n");
  EXPECT_EQ("first\nsecond\n", errors.text());
  traceFile = saved;
}
#endif

}  // namespace
