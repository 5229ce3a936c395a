#include "report/progress.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// At any width the figures are kept first: the percentage, then the time
// left; the words are shortened or dropped before them.
TEST(Progress, FiguresBeforeWords) {
  const std::string what = "Writing Playfile.log";
  const uint64_t mb = 1000000;
  struct Case {
    uint64_t done;
    uint64_t total;  // 0: not known
    int columns;
    std::string line;
  };
  // 27 MB of 100 MB after 9 s: 3 MB/s, 24 s left.
  const Case cases[] = {
      {27 * mb, 100 * mb, 77,
       "Writing Playfile.log: 27.0 MB of 100.0 MB, 27 %, 3 MB/s, 24 s left"},
      {27 * mb, 100 * mb, 60, "Writing Playfile.log: 27 %, 24 s left"},
      {27 * mb, 100 * mb, 30, "Writing Pl...: 27 %, 24 s left"},
      {27 * mb, 100 * mb, 25, "Writi...: 27 %, 24 s left"},
      {27 * mb, 100 * mb, 24, "27 %, 24 s left"},
      {27 * mb, 100 * mb, 23, "27 %, 24 s left"},
      {27 * mb, 100 * mb, 17, "27 %, 24 s left"},
      {27 * mb, 100 * mb, 14, "27 %"},
      {27 * mb, 100 * mb, 7, "27 %"},
      {27 * mb, 100 * mb, 4, "27 %"},
      {27 * mb, 100 * mb, 3, ""},
      {27 * mb, 0, 80, "Writing Playfile.log: 27.0 MB"},
      {27 * mb, 0, 20, "Writing ...: 27.0 MB"},
      {27 * mb, 0, 12, "27.0 MB"},
      {27 * mb, 0, 6, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.columns << " columns");
    const std::string line =
        progressLine(what, c.done, c.total, 9.0, c.columns);
    EXPECT_EQ(c.line, line);
    EXPECT_LE(line.size(), static_cast<size_t>(c.columns));
  }
}

}  // namespace
