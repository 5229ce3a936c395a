#include "splice/seam_plan.h"

#include <gtest/gtest.h>

#include <string>

#include "records/event_line.h"
#include "tests/support/test_util.h"

namespace {

// The first piece of a text, as the reader gives it.
struct FirstPiece {
  // The reader must yield a piece; a failure is recorded but the object is still built.
  explicit FirstPiece(const std::string& text) : source(text), reader(source) {
    EXPECT_TRUE(reader.next(piece));
  }
  // Declared before reader so that the source exists when the reader is built from it.
  MemorySource source;
  PieceReader reader;
  Piece piece;
};

bool keeps(const std::string& text, KeepSet set) {
  return passesKeepTest(FirstPiece(text).piece, set);
}

TEST(SeamRule, KeepTest) {
  struct Case {
    std::string line;
    bool restore;
    bool save;
  };
  // Only the layout around columns 18 to 23 matters: "206 0 0 d2 0 xxxxx 6668 tail" passes because
  // its code happens to sit there. The NUL cases pass or fail by where the NUL falls: one after
  // column 23 still passes, one in the third field fails. The save set accepts only 6668; the
  // restore set also accepts 6665 to 6669 but 6668's neighbour 666a, and 0050.
  const Case cases[] = {
      {"00000206 0000 0000 6668 00000000\n", true, true},
      {"00000206 0000 0000 6668 00000000\r\n", true, true},
      // Every code of the two sets, and the codes next to them.
      {"00000000 0000 0000 6664 00000000\n", false, false},
      {"00000000 0000 0000 6665 00000000\n", true, false},
      {"00000000 0000 0000 6666 00000000\n", true, false},
      {"00000000 0000 0000 6667 00000000\n", true, false},
      {"00000000 0000 0000 6669 00000000\n", true, false},
      {"00000000 0000 0000 666a 00000000\n", false, false},
      {"00000000 0000 0000 666A 00000000\n", false, false},
      {"00000000 0000 0000 004f 00000000\n", false, false},
      {"00000000 0000 0000 0050 00000000\n", true, false},
      {"00000000 0000 0000 0051 00000000\n", false, false},
      {"00000000 0000 0000 0060 00000000\n", false, false},
      {"00000000 0000 0000 0add 00000000\n", false, false},
      {"00000000 0000 0000 00d2 00000000\n", false, false},
      {"##000000 0000 0000 6668 00000000\n", false, false},
      {"#0000000 0000 0000 6668 00000000\n", false, false},
      // Exactly 24 characters, the newline the 24th: column 23 is no space.
      {"00000206 0000 0000 6668\n", false, false},
      {"00000206 0000 0000 6668 \n", true, true},
      {"206 0 0 d2 0 xxxxx 6668 tail\n", true, true},
      {"00000206 0000 0000 66680000000\n", false, false},
      {std::string("00000206 0000 0000 6668 0\0", 26), true, true},
      {std::string("00000206 0000 0\0 6668 00000000\n", 32), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Each line is checked against both sets, so a code in only one set shows as a split answer.
    EXPECT_EQ(c.restore, keeps(c.line, KeepSet::kRestore));
    EXPECT_EQ(c.save, keeps(c.line, KeepSet::kSave));
  }
}

TEST(SeamRule, MarkerLine) {
  struct Case {
    std::string piece;
    std::string marker;
  };
  // The expected markers never end in a line end, whatever the piece had, since the writer adds
  // it; the "\r\n" case gives the same marker as "\n".
  const Case cases[] = {
      {"00000206 0000 0000 6668 00000000\n",
       "00000206 0000 0000 2224 00000000 Inserted to replace save/restore"},
      {"00000206 0000 0000 6668 00000000\r\n",
       "00000206 0000 0000 2224 00000000 Inserted to replace save/restore"},
      {"00000205 0000 0000 00d3 00000000 note\n",
       "00000205 0000 0000 2224 00000000 note Inserted to replace "
       "save/restore"},
      {"  206   1 2 00d5 0\n",
       "  206   1 2224d5 0 Inserted to replace save/restore"},
      // Fewer than four fields: the overwrite stops at the piece's end.
      {"206 1 2\n", "206 1 2 Inserted to replace save/restore"},
      {"206 1 2 d5\n", "206 1 2 22 Inserted to replace save/restore"},
      // A piece without a line end gets the tail appended.
      {std::string(78, 'a'),
       std::string(78, 'a') + " Inserted to replace save/restore"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.piece);
    EXPECT_EQ(c.marker, makeMarkerLine(FirstPiece(c.piece).piece));
  }
}

using Line = SeamPlan::Line;

// Each plan's lines 1 to 12 as letters: p plain, r restore, R the last
// restore line, s save, c the cut reached; and for each line from where
// the plain lines it starts run through ('-' where line k is not plain,
// '*' for all the rest).
TEST(SeamPlan, TreatsEachLineByItsRegions) {
  struct Case {
    const char* what;
    SeamPlan plan;
    std::string lines;
    std::string plainThrough;
  };
  // Plans follow a chain's files: the latest has no cut, the earliest no trim, a middle one both.
  // The overlap case shows restore lines winning over save lines, and the last case shows the cut
  // ending a restore region early with no R.
  const Case cases[] = {
      {"latest file without trim or cut", SeamPlan(false, 2, 4, false, 0, 0),
       "pppppppppppp", "************"},
      {"latest file with its restore trimmed",
       SeamPlan(true, 2, 4, false, 0, 0), "prrRpppppppp", "1---********"},
      {"earliest file, not trimmed, cut after a save in lines 6 to 9",
       SeamPlan(false, 2, 4, true, 6, 9), "pppppssssccc", "55555-------"},
      {"middle file: restore 2 to 4, save 6 to 9",
       SeamPlan(true, 2, 4, true, 6, 9), "prrRpssssccc", "1---5-------"},
      {"restore and save regions overlap: the restore comes first",
       SeamPlan(true, 2, 6, true, 4, 8), "prrrrRsscccc", "1-----------"},
      {"the cut inside the restore region", SeamPlan(true, 1, 6, true, 2, 3),
       "rrrccccccccc", "------------"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string lines;
    std::string through;
    for (int64_t k = 1; k <= 12; ++k) {
      switch (c.plan.lineAt(k)) {
        case Line::kPlain:
          lines += 'p';
          break;
        case Line::kRestore:
          lines += 'r';
          break;
        case Line::kLastRestore:
          lines += 'R';
          break;
        case Line::kSave:
          lines += 's';
          break;
        case Line::kCutReached:
          lines += 'c';
          break;
      }
      int64_t last = c.plan.plainThrough(k);
      // A digit only works for answers up to 9, which every plan here keeps; '-' marks a line that
      // is itself rewritten.
      through += last == SeamPlan::kAllPlain ? '*'
                 : last < k                  ? '-'
                                             : static_cast<char>('0' + last);
    }
    EXPECT_EQ(c.lines, lines);
    EXPECT_EQ(c.plainThrough, through);
  }
}

TEST(SeamPlan, FromARecord) {
  FileRecord record;
  record.start.code = 0xd4;  // a restore
  record.start.firstLine = 1;
  record.start.lastLine = 3;
  EventSpan earlier;
  earlier.firstLine = 5;
  earlier.lastLine = 6;
  EventSpan later;
  later.firstLine = 8;
  later.lastLine = 10;
  record.savePoints.pushFront(earlier);
  // Pushed at the front, so `later` becomes index 0 and `earlier` index 1.
  record.savePoints.pushFront(later);
  record.linkIndex = 1;  // the earlier save point
  SeamPlan middle = SeamPlan::forRecord(record, false, false);
  EXPECT_EQ(Line::kRestore, middle.lineAt(1));
  EXPECT_EQ(Line::kSave, middle.lineAt(5));
  EXPECT_EQ(Line::kCutReached, middle.lineAt(7));
  SeamPlan earliest = SeamPlan::forRecord(record, true, false);
  EXPECT_EQ(Line::kPlain, earliest.lineAt(1));
  SeamPlan latest = SeamPlan::forRecord(record, false, true);
  EXPECT_EQ(Line::kPlain, latest.lineAt(7));
  EXPECT_EQ(SeamPlan::kAllPlain, latest.plainThrough(4));
  record.start.code = 0xc8;  // a fresh start is never trimmed
  EXPECT_EQ(Line::kPlain, SeamPlan::forRecord(record, false, true).lineAt(1));
}

}  // namespace
