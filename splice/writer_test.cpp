#include "splice/writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "records/file_table.h"
#include "records/scanner.h"
#include "report/paths.h"
#include "splice/chain.h"
#include "splice/search.h"
#include "tests/support/reference_writer.h"
#include "tests/support/report_test_util.h"
#include "tests/support/test_util.h"

namespace {

// A scratch directory as the base directory, with a chain set up by hand.
class WriterFiles : public ::testing::Test {
 protected:
  void SetUp() override { startAfresh(); }
  void TearDown() override {
    clearFileTable();
    clearBaseDirectory();
  }

  // An empty table, with the scratch directory as the base directory.
  void startAfresh() {
    clearFileTable();
    clearBaseDirectory();
    std::string base = dir_.path();
    ASSERT_TRUE(splitPath(base));
  }

  void writeFile(const std::string& name, const std::string& text) {
    writeWholeFile(dir_.path() + name, text);
  }
  std::string readFile(const std::string& name) {
    return readWholeFile(dir_.path() + name);
  }
  // Scans the file `name` into record `index`, as the search does.
  void scanRecord(int index, const char* name) {
    FileRecord& record = FileTable.add(index);
    ASSERT_TRUE(record.setName(name));
    platform::Status opened;
    std::unique_ptr<platform::InputFile> file = openInBase(name, opened);
    ASSERT_TRUE(file);
    ReportCapture quiet;
    ASSERT_TRUE(scanOpenFile(*file, record));
  }
  // The chain A.log (cut at its save in lines 2 to 5) before B.log, both
  // scanned.
  void setUpChain() {
    scanRecord(0, "B.log");
    scanRecord(1, "A.log");
    ASSERT_EQ(0x50, FileTable[1].savePoints.at(0).time);
    ASSERT_EQ(5, FileTable[1].savePoints.at(0).lastLine);
    FileTable[1].linkIndex = 0;
    chainLength = 1;
    fileCount = 2;
  }
  std::vector<std::string> names() { return dir_.names(); }

  ScratchDirectory dir_{"writer"};
};

const char kEarlier[] =
    "00000001 0000 0000 00c8 00000000\n"
    "00000050 0000 0000 008c 00000000\n"
    "00000050 0000 0000 00d2 00000000\n"
    "00000050 0000 0000 00d2 00000000\n"
    "00000050 0000 0000 6668 00000000\n";
const char kLater[] = "00000050 0000 0000 00c8 00000000\n";

TEST_F(WriterFiles, WritesTheChainAndLeavesNothingElse) {
  writeFile("A.log", kEarlier);
  writeFile("B.log", kLater);
  setUpChain();
  ReportCapture capture;
  EXPECT_TRUE(writePlayfile());
  EXPECT_EQ("", capture.text());
  EXPECT_EQ(
      "00000001 0000 0000 00c8 00000000\n"
      "##00000050 0000 0000 008c 00000000\n"
      "##00000050 0000 0000 00d2 00000000\n"
      "##00000050 0000 0000 00d2 00000000\n"
      "00000050 0000 0000 6668 00000000\n"
      "00000050 0000 0000 2224 00000000 Inserted to replace save/restore\n"
      "00000050 0000 0000 00c8 00000000\n",
      readFile("Playfile.log"));
  EXPECT_EQ((std::vector<std::string>{"A.log", "B.log", "Playfile.log"}),
            names());
}

TEST_F(WriterFiles, FailuresLeaveNoOutput) {
  struct Case {
    const char* name;
    const char* earlierText;  // A.log after the scan; null: gone
    bool playfileThere;       // one appears before the result is moved in
    std::string reported;
    const char* reason;  // null: the system's own words, whatever they are
  };
  const Case cases[] = {
      {"chain file gone", nullptr, false, "Cannot open A.log\n", nullptr},
      {"chain file ends before its cut", "00000001 0000 0000 00c8 00000000\n",
       false, "Error reading A.log\n", "changed since it was read"},
      {"Playfile.log appeared meanwhile", kEarlier, true,
       "Cannot open 'Playfile.log' for writing.\n",
       "a file of that name exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.clear();
    startAfresh();
    writeFile("A.log", kEarlier);
    writeFile("B.log", kLater);
    setUpChain();
    if (c.earlierText == nullptr) {
      std::remove((dir_.path() + "A.log").c_str());
    } else if (c.earlierText != std::string(kEarlier)) {
      writeFile("A.log", c.earlierText);
    }
    std::vector<std::string> before = names();
    if (c.playfileThere) {
      writeFile("Playfile.log", "someone else's\n");
    }
    ReportCapture capture;
    EXPECT_FALSE(writePlayfile());
    // The message, then why on an indented line of its own.
    std::string text = capture.text();
    ASSERT_EQ(0u, text.rfind(c.reported + "  ", 0)) << text;
    std::string reason = text.substr(c.reported.size() + 2);
    EXPECT_EQ('\n', reason.back());
    reason.pop_back();
    if (c.reason != nullptr) {
      EXPECT_EQ(c.reason, reason);
    } else {
      EXPECT_NE(std::string::npos, reason.find_first_not_of(' ')) << text;
      EXPECT_EQ(std::string::npos, reason.find('\n'));
    }
    if (c.playfileThere) {
      EXPECT_EQ("someone else's\n", readFile("Playfile.log"));
      before.push_back("Playfile.log");
      std::sort(before.begin(), before.end());
    }
    EXPECT_EQ(before, names());
  }
}

// Random chains of record files, joined by the search, the chain builder
// and the writer, must give exactly what the rule followed line by line
// gives.
class RandomChains {
 public:
  explicit RandomChains(unsigned seed) : random_(seed) {}

  // Record001.log (fresh start) to RecordNNN.log, each continuing the one
  // before at a save point, with ordinary, commented, long, blank and
  // CR LF lines in between, and saves and restores in their variants: the
  // lines that close them sometimes longer than a piece, and a save
  // sometimes the file's end, its last line without a line end.
  std::vector<std::string> files(int count) {
    std::vector<std::string> result;
    for (int i = 0; i < count; ++i) {
      std::string text;
      if (i == 0) {
        text += event(1, "00c8");
      } else {
        text += restore(0x100 * i);
      }
      text += noise();
      if (chance(3)) {
        text += save(0x100 * i + 0x50, false);  // a save nobody continues
        text += noise();
      }
      if (i + 1 < count) {
        bool atEnd = chance(3);
        text += save(0x100 * (i + 1), atEnd);
        if (!atEnd) {
          text += noise();
        }
      }
      result.push_back(text);
    }
    return result;
  }

 private:
  bool chance(int in) { return random_() % in == 0; }
  std::string end() { return chance(4) ? "\r\n" : "\n"; }
  // An event line; `longer`: with a comment that makes it longer than one
  // piece, so that the piece holding the event has no line end.
  std::string event(unsigned time, const char* code, bool longer = false) {
    char line[64];
    std::snprintf(line, sizeof line, "%08x 0000 0000 %s 00000000", time, code);
    std::string comment =
        longer ? " " + std::string(50 + random_() % 60, 'z') : std::string();
    return line + comment + end();
  }
  std::string noise() {
    std::string text;
    for (int n = static_cast<int>(random_() % 6); n > 0; --n) {
      switch (random_() % 6) {
        case 0:
          text += "# a comment" + end();
          break;
        case 1:
          text += std::string(60 + random_() % 120, 'x') + end();
          break;
        case 2:
          text += end();
          break;
        default:
          text += event(0x10 + static_cast<unsigned>(random_() % 0x40), "0001");
          break;
      }
    }
    return text;
  }
  // A save; `atEnd`: the file ends with its 6668 line, which has no line
  // end.
  // Events that neither recogniser sees, anywhere in a save or a restore:
  // every code of the keep sets, and their neighbour 666A (6668 at time 0,
  // which is passed over as illegal: at any other time it closes a save).
  std::string unseen(unsigned time) {
    static const char* const kCodes[] = {"6665", "6666", "6667",
                                         "6668", "6669", "666a"};
    const char* code = kCodes[random_() % 6];
    if (!chance(3)) {
      return std::string();
    }
    return event(std::string(code) == "6668" ? 0 : time | 1, code);
  }
  std::string save(unsigned time, bool atEnd) {
    std::string text = event(time, "008c") + unseen(time);
    if (chance(3)) {
      text += event(time, "0add");
    }
    text += event(time, chance(2) ? "00d2" : "00d3") + unseen(time);
    if (atEnd || chance(2)) {
      text += event(time, chance(2) ? "00d5" : "00d4");
      text += event(time, "6668", chance(3));
    } else {
      text += event(time, chance(2) ? "00d5" : "00d4", chance(3));
    }
    if (atEnd) {
      return text.substr(0, text.find_last_not_of("\r\n") + 1);
    }
    // Closes the save (a 008C here would be taken as its closing line).
    return text + event(0x20, "0001");
  }
  std::string restore(unsigned time) {
    std::string text = event(0, "00c9") + event(0, "00d4") + unseen(time);
    if (chance(2)) {
      text += event(0, "6665");
    }
    if (chance(3)) {
      text += event(time, "0050");
    }
    text += unseen(time);
    return text + (chance(4) ? keptRestoreClose(time)
                             : event(time, "00d2", chance(3)));
  }
  // A line that closes a restore (its fourth field is 00D2) and yet holds
  // a code at the keep test's columns, 19 to 22: one of the restore's keep
  // set, or of neither.
  std::string keptRestoreClose(unsigned time) {
    static const char* const kCodes[] = {"6665", "6668", "6669",
                                         "0050", "666a", "00d2"};
    char fields[32];
    std::snprintf(fields, sizeof fields, "%x 0 0 d2 0 ", time);
    std::string line = fields;
    line.resize(18, 'x');
    return line + " " + kCodes[random_() % 6] + " tail" + end();
  }

  std::mt19937 random_;
};

TEST(WriterReference, RandomChainsGiveTheRulesBytes) {
  ScratchDirectory dir("writer-reference");
  int joined = 0;
  for (unsigned seed = 1; seed <= 150; ++seed) {
    SCOPED_TRACE(seed);
    RandomChains chains(seed);
    std::vector<std::string> files = chains.files(2 + seed % 4);
    dir.clear();
    char name[32];
    for (size_t i = 0; i < files.size(); ++i) {
      std::snprintf(name, sizeof name, "Record%03zu.log", i + 1);
      writeWholeFile(dir.path() + name, files[i]);
    }
    clearFileTable();
    clearBaseDirectory();
    std::string base = dir.path();
    ASSERT_TRUE(splitPath(base));
    bool written;
    {
      StderrCapture quiet(dir.path() + "stderr");
      platform::Status opened;
      std::unique_ptr<platform::InputFile> named = openInBase(name, opened);
      ASSERT_TRUE(named);
      ASSERT_EQ(Filing::kFiled, addRecordFile(name, *named));
      named.reset();
      ASSERT_TRUE(searchRecordFiles());
      buildChain();
      written = writePlayfile();
    }
    EXPECT_EQ(static_cast<int>(files.size()) - 1, chainLength);
    std::string reference;
    EXPECT_EQ(referenceJoin(reference), written);
    EXPECT_EQ(reference, readWholeFile(dir.path() + "Playfile.log"));
    joined += written;
  }
  clearFileTable();
  clearBaseDirectory();
  EXPECT_GT(joined, 100);
}

}  // namespace
