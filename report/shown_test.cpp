#include "report/shown.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// What a terminal is shown: control characters and bytes that are not
// UTF-8 escaped, everything else as it is.
TEST(ShownOnTerminal, EscapesWhatCouldDriveATerminal) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"Record001.log, type=c8\n", "Record001.log, type=c8\n"},
      {"tab\tand newline\n", "tab\tand newline\n"},
      {"Record\033]0;TITLE\007.log", "Record\\033]0;TITLE\\007.log"},
      {"\033[2J\033[Hcleared\n", "\\033[2J\\033[Hcleared\n"},
      {"a\rb", "a\\015b"},
      {"del\x7f", "del\\177"},
      {"J\xc3\xbcrgen \xe9\x8c\xb2\xe7\x94\xbb \xf0\x9f\x8e\xae",
       "J\xc3\xbcrgen \xe9\x8c\xb2\xe7\x94\xbb \xf0\x9f\x8e\xae"},
      {"c1 \xc2\x9b"
       "31m",
       "c1 \\302\\23331m"},                          // CSI, U+009B
      {"nbsp \xc2\xa0.", "nbsp \xc2\xa0."},          // U+00A0 stays
      {"latin-1 \xe9t\xe9", "latin-1 \\351t\\351"},  // not UTF-8
      {"cut \xe9\x8c", "cut \\351\\214"},            // cut short
      {"overlong \xc0\xaf \xe0\x80\xaf", "overlong \\300\\257 \\340\\200\\257"},
      {"surrogate \xed\xa0\x80", "surrogate \\355\\240\\200"},
      {"past \xf4\x90\x80\x80", "past \\364\\220\\200\\200"},
      {"stray \x80", "stray \\200"},
      // Characters that reorder how the line looks: the embeddings and
      // overrides U+202A..U+202E, the isolates U+2066..U+2069; not their
      // neighbours U+2029 and U+202F, U+2065 and U+206A.
      {"Record\xe2\x80\xaegol.log", "Record\\342\\200\\256gol.log"},
      {"\xe2\x80\xaa\xe2\x81\xa6\xe2\x81\xa9",
       "\\342\\200\\252\\342\\201\\246\\342\\201\\251"},
      {"\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
       "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.shown, shownOnTerminal(c.text.data(), c.text.size()));
  }
}

// What a message reports (a name, a line of a recording) is shown with
// every control character escaped, its newlines and tabs too, so that it
// cannot start a line of its own; one newline that ends it (a line read
// with its end) stays.
TEST(ShownOnTerminal, ReportedTextKeepsNoLineEndOfItsOwn) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"Record\nFAKE-LINE.log", "Record\\012FAKE-LINE.log"},
      {"a\rb\tc", "a\\015b\\011c"},
      {"12 34\n", "12 34\n"},
      {"\n\n", "\\012\n"},
      {"\033[2J\n", "\\033[2J\n"},
      {"Record\xe2\x80\xae.log", "Record\\342\\200\\256.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.shown,
              shownOnTerminal(c.text.data(), c.text.size(), Shown::kReported));
  }
}

// A progress line never wraps: cut to the columns it has, a wide character
// counting two, with "..." where it was cut.
TEST(Columns, CutToColumns) {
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

#if defined(__linux__) && defined(LOGWELD_HOST_LOCALES)
// The table of wide characters against the C library's wcwidth() in a
// UTF-8 locale, for every code point the C library gives a width of one
// or more (it knows no others: its Unicode may be older, or the point is
// unassigned). They differ on purpose only where the table follows the
// Unicode Character Database and the C library does not.
TEST(Columns, WideCharactersAsTheCLibraryHasThem) {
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
