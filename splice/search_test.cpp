#include "splice/search.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "records/file_table.h"
#include "report/paths.h"
#include "report/report.h"
#include "splice/ordered_scans.h"
#include "tests/doubles/fault_layer.h"
#include "tests/doubles/system_errors.h"
#include "tests/support/report_test_util.h"
#include "tests/support/test_util.h"

namespace {

namespace fs = std::filesystem;

const int64_t kIoError = system_error::kIo;

// What a search showed and filed.
struct Searched {
  bool ok = false;
  std::string reports;
  std::string table;  // every record: name, start, save points
};

class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Many files over several passes, with the messages a scan makes
    // (malformed lines, a time 0 line) and those the search makes (a name
    // too long), so that an order that slips shows.
    for (int i = 0; i < 60; ++i) {
      std::string folder = i < 20 ? "" : (i < 45 ? "Logs03/" : "Logs07/");
      std::ostringstream bytes;
      bytes << "0000000" << i % 10 << " 0000 0000 00c8 00000000\n";
      if (i % 7 == 0) {
        bytes << "not an event " << i << "\n";
      }
      if (i % 11 == 0) {
        bytes << "00000000 0000 0000 6668 00000000\n";
      }
      for (int line = 0; line < 50 * (i % 5); ++line) {
        bytes << "00000100 0010 0020 0001 00000000\n";
      }
      bytes << "00000200 0000 0000 008c 00000000\n"
               "00000200 0000 0000 00d2 00000000\n"
               "0000020"
            << i % 10 << " 0000 0000 00d3 00000000\n";
      char name[32];
      std::snprintf(name, sizeof name, "Record%03d.log", i);
      write(folder + name, bytes.str());
    }
    write("Logs03/Record0123456789012.log", "00000001 0000 0000 00c8 0\n");
  }
  void TearDown() override {
    scanWorkers = 0;
    clearFileTable();
    clearBaseDirectory();
  }

  void write(const std::string& name, const std::string& bytes) {
    fs::path path = fs::u8path(dir_.path() + name);
    fs::create_directories(path.parent_path());
    writeWholeFile(path.string(), bytes);
  }

  Searched search(int workers) {
    clearFileTable();
    clearBaseDirectory();
    fileCount = 1;
    std::string base = dir_.path();
    splitPath(base += "x");
    scanWorkers = workers;
    Searched result;
    {
      ReportCapture captured;
      result.ok = searchRecordFiles();
      result.reports = captured.text();
    }
    std::ostringstream table;
    for (int i = 1; i < fileCount; ++i) {
      const FileRecord& record = FileTable[i];
      table << record.name << " " << record.start.time << " "
            << record.start.code << " " << record.start.firstLine << "/"
            << record.start.lastLine << " " << record.scanned.hash;
      for (const EventSpan* p = record.savePoints.head(); p; p = p->next) {
        table << " [" << p->time << " " << p->firstLine << "/" << p->lastLine
              << " " << p->code << "]";
      }
      table << "\n";
    }
    result.table = table.str();
    return result;
  }

  RestoreSystemCalls restore_;
  ScratchDirectory dir_{"search"};
  FaultLayer faults_;
};

// Whatever the number of threads that scan, the messages, their order and
// the table are those of scanning each file when found.
TEST_F(SearchTest, AnyNumberOfWorkersShowsAndFilesTheSame) {
  const Searched one = search(1);
  ASSERT_TRUE(one.ok);
  ASSERT_NE(std::string::npos, one.reports.find("Illegal line encountered"));
  ASSERT_NE(std::string::npos, one.reports.find("name longer than"));
  for (int workers : {2, 3, 4}) {
    SCOPED_TRACE(::testing::Message() << workers << " workers");
    for (int round = 0; round < 5; ++round) {
      const Searched many = search(workers);
      EXPECT_TRUE(many.ok);
      EXPECT_EQ(one.reports, many.reports);
      EXPECT_EQ(one.table, many.table);
    }
  }
}

// A file that cannot be read ends the search in its place: what was found
// before it is shown, its "Error reading" is the last message, and nothing
// found after it is shown.
TEST_F(SearchTest, AReadErrorEndsTheSearchInItsPlace) {
  faults_.install();
  faults_.failOp = FaultLayer::kRead;
  faults_.failPath = "Record030.log";
  faults_.failError = kIoError;
  const Searched one = search(1);
  ASSERT_FALSE(one.ok);
  std::string last = native("Error reading Logs03/Record030.log\n  ") +
                     platform::Status::systemError(kIoError, "").reason() +
                     "\n";
  ASSERT_GE(one.reports.size(), last.size());
  EXPECT_EQ(last, one.reports.substr(one.reports.size() - last.size()));
  for (int workers : {2, 4}) {
    SCOPED_TRACE(::testing::Message() << workers << " workers");
    for (int round = 0; round < 5; ++round) {
      const Searched many = search(workers);
      EXPECT_FALSE(many.ok);
      EXPECT_EQ(one.reports, many.reports);
      EXPECT_EQ(one.table, many.table);
    }
  }
}

}  // namespace
