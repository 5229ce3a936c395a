#include "splice/seam_plan.h"

#include <gtest/gtest.h>

#include <string>

namespace {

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
  record.savePoints.pushFront(later);
  record.linkIndex = 1;  // the earlier save point
  SeamPlan middle = SeamPlan::forRecord(record, false, false);
  EXPECT_EQ(Line::kRestore, middle.lineAt(1));
  EXPECT_EQ(Line::kSave, middle.lineAt(5));
  EXPECT_EQ(Line::kCutReached, middle.lineAt(7));
  EXPECT_TRUE(middle.hasCut());
  SeamPlan earliest = SeamPlan::forRecord(record, true, false);
  EXPECT_EQ(Line::kPlain, earliest.lineAt(1));
  SeamPlan latest = SeamPlan::forRecord(record, false, true);
  EXPECT_EQ(Line::kPlain, latest.lineAt(7));
  EXPECT_FALSE(latest.hasCut());
  record.start.code = 0xc8;  // a fresh start is never trimmed
  EXPECT_EQ(Line::kPlain, SeamPlan::forRecord(record, false, true).lineAt(1));
}

}  // namespace
