#include "driver/progress.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A progress line never wraps: cut to the columns it has, a wide character
// counting two, with "..." where it was cut.
TEST(Progress, CutToColumns) {
  const std::string cjk = "\xe9\x8c\xb2";  // U+9332, two columns
  struct Case {
    std::string text;
    int columns;
    std::string cut;
  };
  const Case cases[] = {
      {"Reading Record001.log: 1.0 MB", 80, "Reading Record001.log: 1.0 MB"},
      {"0123456789", 10, "0123456789"},
      {"0123456789", 9, "012345..."},
      {"Reading Record\\033]2;PW\\007.log: 1 MB", 19, "Reading Record\\0..."},
      {cjk + cjk + cjk + "x", 7, cjk + cjk + cjk + "x"},
      {cjk + cjk + cjk + "x", 6, cjk + "..."},  // a wide one never half
      {cjk + cjk + cjk + "x", 8, cjk + cjk + cjk + "x"},
      {"J\xc3\xbcrgen's recording", 10, "J\xc3\xbcrgen'..."},
      {"0123456789", 3, "..."},
      {"0123456789", 2, ".."},
      {"0123456789", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.text << " in " << c.columns);
    EXPECT_EQ(c.cut, cutToColumns(c.text, c.columns));
  }
}

}  // namespace
