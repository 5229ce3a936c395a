#include "splice/chain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "records/file_table.h"
#include "report/paths.h"
#include "tests/support/report_test_util.h"
#include "tests/support/test_util.h"

namespace {

// Adds a record with a start time and save points given in file order.
void addRecord(const char* name, int32_t startTime,
               const std::vector<int32_t>& saveTimes) {
  FileRecord& record = FileTable.add(fileCount++);
  EXPECT_TRUE(record.setName(name));
  record.start.time = startTime;
  for (int32_t time : saveTimes) {
    EventSpan save;
    save.time = time;
    record.savePoints.pushFront(save);
  }
}

TEST(Chain, LinksThreeFilesBackwards) {
  clearFileTable();
  clearBaseDirectory();
  addRecord("C", 0x900, {});
  addRecord("X", 5, {0x900});  // matches C and starts at the beginning
  addRecord("A", 0, {0x500});
  addRecord("B", 0x500, {0x700, 0x900});
  // X comes first in the table and matches C: it is taken, and as it starts
  // at the beginning the chain stops there.
  {
    ReportCapture capture;
    buildChain();
    EXPECT_EQ("X preceeds C\n", capture.text());
  }
  EXPECT_EQ(1, chainLength);

  clearFileTable();

  clearBaseDirectory();
  addRecord("C", 0x900, {});
  addRecord("A", 0, {0x500});
  addRecord("B", 0x500, {0x700, 0x900});
  ReportCapture capture;
  buildChain();
  EXPECT_EQ("B preceeds C\nA preceeds B\n", capture.text());
  ASSERT_EQ(2, chainLength);
  EXPECT_STREQ("C", FileTable[0].name);
  EXPECT_STREQ("B", FileTable[1].name);
  EXPECT_STREQ("A", FileTable[2].name);
  EXPECT_EQ(0, FileTable[1].linkIndex);  // 0x900 lies last in B
  EXPECT_EQ(0, FileTable[2].linkIndex);
}

TEST(Chain, StopsAtTheBeginningThreshold) {
  struct Case {
    int32_t namedStart;
    int expectedLength;
  };
  // 0x15 (21) searches; 0x14 (20) and the unset states do not.
  const Case cases[] = {{0x15, 1}, {0x14, 0}, {0, 0}, {-1, 0}, {-3, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.namedStart);
    clearFileTable();
    clearBaseDirectory();
    addRecord("named", c.namedStart, {});
    addRecord("before", 0, {c.namedStart});
    ReportCapture capture;
    buildChain();
    EXPECT_EQ(c.expectedLength, chainLength);
  }
}

TEST(Chain, TieBreaks) {
  clearFileTable();
  clearBaseDirectory();
  addRecord("named", 0x40, {});
  addRecord("first", 0, {0x40, 0x99, 0x40});
  addRecord("second", 0, {0x40});
  ReportCapture capture;
  buildChain();
  EXPECT_EQ("first preceeds named\n", capture.text());
  // The matching save point nearest the front of the list: the last in the
  // file.
  EXPECT_EQ(0, FileTable[1].linkIndex);

  FileTable[2].start.time = 0x99;
  EXPECT_TRUE(findLinkingSavePoint(1, 2));
  EXPECT_EQ(1, FileTable[1].linkIndex);
}

TEST(Chain, EndsWhenNoPredecessorExists) {
  clearFileTable();
  clearBaseDirectory();
  addRecord("named", 0x300, {});
  addRecord("middle", 0x200, {0x300});
  addRecord("other", 0, {0x100});
  ReportCapture capture;
  buildChain();
  EXPECT_EQ("middle preceeds named\n", capture.text());
  EXPECT_EQ(1, chainLength);
}

// The chain rule followed literally, for the builder to be compared with:
// for each link, every record after the chain in table order, the first
// with a matching save point that is not a file of the chain taken. Fills
// `reports` with the links, as they would be reported.
void referenceChain(std::string& reports) {
  chainLength = 0;
  std::set<std::pair<uint64_t, uint64_t>> files;
  auto key = [](int i) {
    const platform::FileIdentity& id = FileTable[i].scanned.identity;
    return std::make_pair(id.device, id.index);
  };
  auto inChain = [&](int i) {
    return FileTable[i].scanned.identity.known && files.count(key(i)) != 0;
  };
  if (FileTable[0].scanned.identity.known) {
    files.insert(key(0));
  }
  while (FileTable[chainLength].start.time > 20) {
    int c = chainLength;
    int taken = -1;
    int position = 0;
    for (int i = c + 1; i < fileCount && taken < 0; ++i) {
      const SavePointList& saves = FileTable[i].savePoints;
      for (int p = 0; p < saves.count(); ++p) {
        if (saves.at(p).time == FileTable[c].start.time && !inChain(i)) {
          taken = i;
          position = p;
          break;
        }
      }
    }
    if (taken < 0) {
      break;
    }
    FileTable[taken].swapWith(FileTable[c + 1]);
    FileTable[c + 1].linkIndex = position;
    reports += std::string(FileTable[c + 1].name) + " preceeds " +
               FileTable[c].name + "\n";
    chainLength = c + 1;
    if (FileTable[c + 1].scanned.identity.known) {
      files.insert(key(c + 1));
    }
  }
}

// Random tables: few times, so that many records compete for a link, some
// records the same file as another (the named file found again, a link),
// save points that repeat a time. The builder must take the same records in
// the same order, with the same link positions and reports, as the rule.
TEST(Chain, RandomTablesGiveTheRulesChain) {
  std::mt19937 random(7);
  const int32_t times[] = {0x10, 0x14, 0x15, 0x100, 0x200, 0x300, 0x400};
  auto anyTime = [&] { return times[random() % 7]; };
  int longest = 0;
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    // One table, made twice: for the rule and for the builder.
    std::vector<std::vector<int32_t>> saves;
    std::vector<int32_t> starts;
    std::vector<int> fileOf;
    int count = 2 + static_cast<int>(random() % 30);
    for (int i = 0; i < count; ++i) {
      starts.push_back(i == 0 ? 0x400 : anyTime());
      saves.emplace_back();
      for (int n = static_cast<int>(random() % 4); n > 0; --n) {
        saves.back().push_back(anyTime());
      }
      fileOf.push_back(random() % 5 == 0 && i > 0
                           ? fileOf[random() % static_cast<unsigned>(i)]
                           : i);
    }
    auto makeTable = [&] {
      clearFileTable();
      clearBaseDirectory();
      for (int i = 0; i < count; ++i) {
        addRecord(("R" + std::to_string(i)).c_str(), starts[i], saves[i]);
        FileTable[i].linkIndex = -7;  // untouched but by a link
        platform::FileIdentity& id = FileTable[i].scanned.identity;
        id.known = fileOf[i] % 3 != 2;  // some records without identity
        id.device = 1;
        id.index = static_cast<uint64_t>(fileOf[i]);
      }
    };
    makeTable();
    std::string expectedReports;
    referenceChain(expectedReports);
    std::vector<std::string> expectedNames;
    std::vector<int32_t> expectedLinks;
    for (int k = 0; k <= chainLength; ++k) {
      expectedNames.push_back(FileTable[k].name);
      expectedLinks.push_back(FileTable[k].linkIndex);
    }
    makeTable();
    ReportCapture capture;
    buildChain();
    EXPECT_EQ(expectedReports, capture.text());
    ASSERT_EQ(static_cast<int>(expectedNames.size()) - 1, chainLength);
    for (int k = 0; k <= chainLength; ++k) {
      EXPECT_EQ(expectedNames[k], FileTable[k].name) << k;
      if (k > 0) {
        EXPECT_EQ(expectedLinks[k], FileTable[k].linkIndex) << k;
      }
    }
    // Only the records taken have a link noted: one passed over (a file
    // already in the chain) or never reached keeps what it had.
    for (int k = chainLength + 1; k < fileCount; ++k) {
      EXPECT_EQ(-7, FileTable[k].linkIndex) << FileTable[k].name;
    }
    longest = std::max(longest, chainLength);
  }
  clearFileTable();
  clearBaseDirectory();
  EXPECT_GE(longest, 4);  // the tables made long chains too
}

}  // namespace
