#include "records/event_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace {

struct FieldsCase {
  std::string text;
  int converted;
  std::vector<uint32_t> fields;  // the converted ones
  bool layout = false;           // in the recorder's layout: the fast path
};

TEST(EventLine, ParsesFieldsLikeHexScanf) {
  const FieldsCase cases[] = {
      // The recorder's layout, with and without a trailing comment.
      {"00000206 0000 0000 6668 00000000", 5, {0x206, 0, 0, 0x6668, 0}, true},
      {"00000000 0000 0000 000b 00000000 Escape inventory",
       5,
       {0, 0, 0, 0xb, 0},
       true},
      {"7fffffff 00AB 00cd 00D2 1234abcd",
       5,
       {0x7fffffff, 0xab, 0xcd, 0xd2, 0x1234abcd},
       true},
      // A fifth field longer than its columns.
      {"00000001 0000 0000 00c8 0000000012", 5, {1, 0, 0, 0xc8, 0x12}},
      // Free spacing: tabs, several spaces, short fields.
      {"1\t2  3 \t 4 5", 5, {1, 2, 3, 4, 5}},
      // Signs and prefixes.
      {"-1 +2 0x3 0X4 -0x10", 5, {0xffffffff, 2, 3, 4, 0xfffffff0}},
      // A prefix without a digit after it: the 0 is the number.
      {"0x 1 2 3 4", 1, {0}},
      // Nine or more digits keep their low 32 bits.
      {"123456789 fffffffff 0 0 0", 5, {0x23456789, 0xffffffff, 0, 0, 0}},
      // Fewer than five fields.
      {"00000206 0000 0000 6668", 4, {0x206, 0, 0, 0x6668}},
      {"hello", 0, {}},
      {"", 0, {}},
      {"1 2 - 3 4", 2, {1, 2}},
      {"1 2 3 4 g", 4, {1, 2, 3, 4}},
      // A NUL byte ends the text, in the layout and outside it.
      {std::string("1 2\0 3 4 5", 10), 2, {1, 2}},
      {std::string("00000206 0\0"
                   "00 0000 6668 00000000",
                   32),
       2,
       {0x206, 0}},
      {std::string("00000206 0000 0000 6668 0000\0"
                   "000",
                   32),
       5,
       {0x206, 0, 0, 0x6668, 0}},
      // Letters in either case, and the highest values, in the layout.
      {"FFFFFFFF AbCd eF09 6668 fFfFfFfF",
       5,
       {0xffffffff, 0xabcd, 0xef09, 0x6668, 0xffffffff},
       true},
      {"0000000: 0000 0000 6668 00000000", 1, {0}},
      {"00000006 000G 0000 6668 00000000", 2, {6, 0}},
      // The layout broken by a non-hex character falls to the general rule.
      {"0000020g 0000 0000 6668 00000000", 1, {0x20}},
  };
  for (const FieldsCase& c : cases) {
    SCOPED_TRACE(c.text);
    int32_t fields[5] = {};
    ASSERT_EQ(c.converted,
              parseEventFields(c.text.data(), c.text.size(), fields));
    for (size_t i = 0; i < c.fields.size(); ++i) {
      EXPECT_EQ(c.fields[i], static_cast<uint32_t>(fields[i])) << "field " << i;
    }
    // The fast path takes exactly the lines in the layout, with the same
    // fields: one that declined them all would still parse right above.
    int32_t fast[5] = {};
    ASSERT_EQ(c.layout, parseFixedLayout(c.text.data(), c.text.size(), fast));
    for (size_t i = 0; c.layout && i < c.fields.size(); ++i) {
      EXPECT_EQ(c.fields[i], static_cast<uint32_t>(fast[i])) << "field " << i;
    }
  }
}

// The fast path against the general rule on every boundary of the layout:
// each column of a line in the layout (and the two after it) holding a
// digit, a letter in either case, a space, a tab, a non-hex letter, a NUL,
// or the end of the piece there. The fast path must take exactly the lines
// in the layout, and give for them what the general rule gives; the whole
// parser must always give what the general rule gives.
TEST(EventLine, FastPathAgreesWithTheGeneralRuleAtEveryColumn) {
  const std::string base = "1234abcd 5e6F 7a8B 6668 9abcdef0";
  const std::string kinds("0aAfF9 \tg#\0", 11);
  auto isHex = [](char c) {
    return std::isxdigit(static_cast<unsigned char>(c));
  };
  int taken = 0;
  for (size_t column = 0; column <= base.size() + 1; ++column) {
    std::vector<std::string> lines = {base.substr(0, column)};  // ends here
    for (char kind : kinds) {
      std::string line = base + "  ";
      line[column] = kind;
      line.resize(std::max(column + 1, base.size()));
      lines.push_back(line);
    }
    for (const std::string& line : lines) {
      SCOPED_TRACE(::testing::Message()
                   << "column " << column << ": \"" << line << "\"");
      bool inLayout = line.size() >= kLayoutLength &&
                      (line.size() == kLayoutLength || !isHex(line[32]));
      for (size_t i = 0; i < kLayoutLength && inLayout; ++i) {
        bool separator = i == 8 || i == 13 || i == 18 || i == 23;
        inLayout = separator ? line[i] == ' ' : isHex(line[i]) != 0;
      }
      int32_t general[5] = {};
      int count = parseEventFieldsGenerally(line.data(), line.size(), general);
      int32_t whole[5] = {};
      EXPECT_EQ(count, parseEventFields(line.data(), line.size(), whole));
      int32_t fast[5] = {};
      bool tookIt = parseFixedLayout(line.data(), line.size(), fast);
      EXPECT_EQ(inLayout, tookIt);
      for (int i = 0; i < count; ++i) {
        EXPECT_EQ(general[i], whole[i]) << "field " << i;
        if (tookIt) {
          EXPECT_EQ(general[i], fast[i]) << "field " << i;
        }
      }
      taken += tookIt;
    }
  }
  EXPECT_GT(taken, 5);
}

}  // namespace
