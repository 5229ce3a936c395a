#include "report/progress.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cwchar>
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
      // Emoji, two columns each: U+1F680, U+26A1, U+2705, U+274C.
      {"Reading Record\xf0\x9f\x9a\x80\xf0\x9f\x9a\x80\xf0\x9f\x9a\x80.log", 19,
       "Reading Record\xf0\x9f\x9a\x80..."},
      {"\xe2\x9a\xa1\xe2\x9c\x85\xe2\x9d\x8c.log", 9,
       "\xe2\x9a\xa1\xe2\x9c\x85\xe2\x9d\x8c..."},
      {"\xe2\x9a\xa1\xe2\x9c\x85\xe2\x9d\x8c.log", 8,
       "\xe2\x9a\xa1\xe2\x9c\x85..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.text << " in " << c.columns);
    EXPECT_EQ(c.cut, cutToColumns(c.text, c.columns));
  }
}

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

#if defined(__linux__) && defined(LOGWELD_HOST_LOCALES)
// The table of wide characters against the C library's wcwidth() in a
// UTF-8 locale, for every code point the C library gives a width of one
// or more (it knows no others: its Unicode may be older, or the point is
// unassigned). They differ on purpose only where the table follows the
// Unicode Character Database and the C library does not.
TEST(Progress, WideCharactersAsTheCLibraryHasThem) {
  struct Range {
    uint32_t first;
    uint32_t last;
  };
  const Range onPurpose[] = {
      // East Asian Width A (ambiguous): one column, as a terminal outside
      // an East Asian setting shows them; the C library counts two.
      {0x3248, 0x324f},
      // Yijing hexagram symbols, N in the database; the C library two.
      {0x4dc0, 0x4dff},
      // Regional indicators, shown as emoji: two; the C library one
      // (counting more only makes the line shorter).
      {0x1f1e6, 0x1f1ff},
  };
  ASSERT_NE(nullptr, std::setlocale(LC_CTYPE, "C.UTF-8"))
      << "no C.UTF-8 locale to compare with";
  std::string differ;
  int known = 0;
  for (uint32_t c = 0; c <= 0x10ffff; ++c) {
    int theirs = c >= 0xd800 && c <= 0xdfff  // surrogates: no characters
                     ? -1
                     : wcwidth(static_cast<wchar_t>(c));
    if (theirs < 1) {
      continue;
    }
    ++known;
    bool expected = false;
    for (const Range& range : onPurpose) {
      expected = expected || (c >= range.first && c <= range.last);
    }
    if ((theirs != columnsOf(c)) != expected) {
      char code[16];
      std::snprintf(code, sizeof code, " U+%04X", static_cast<unsigned>(c));
      differ += code;
    }
  }
  std::setlocale(LC_CTYPE, "C");
  EXPECT_GT(known, 100000);  // the locale knows Unicode, not ASCII alone
  EXPECT_EQ("", differ) << "differ, or agree where they should not";
}
#endif

}  // namespace
