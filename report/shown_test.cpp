#include "report/shown.h"

#include <gtest/gtest.h>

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

}  // namespace
