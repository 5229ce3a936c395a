#include "splice/search.h"

#include <string>
#include <vector>

#include "platform/platform.h"
#include "records/file_table.h"
#include "records/scanner.h"
#include "report/paths.h"
#include "report/report.h"
#include "splice/ordered_scans.h"

namespace {

// Reports "\n" before the first line that one pass reports.
class PassLine {
 public:
  explicit PassLine(OrderedScans& scans) : scans_(scans) {}
  void begin() {
    if (!started_) {
      scans_.inOrder([] { report("\n"); });
      started_ = true;
    }
  }

 private:
  OrderedScans& scans_;
  bool started_ = false;
};

// Ends the search with failure: something that may hold the files the
// chain needs is there and cannot be read, so no join rather than a
// silently shorter one. Reports `message` (naming `name`) and the reason
// after what the scans before it report, and lets the scans finish.
bool failSearch(const char* message, const std::string& name,
                const platform::Status& status, OrderedScans& scans,
                PassLine& line) {
  line.begin();
  std::string reason = status.reason();
  scans.inOrder([&] {
    report(message, name.c_str());
    reportReason(reason);
  });
  scans.finish();
  return false;
}

// Takes the file a listing found as `relative` (from the base directory):
// scans it into the table, or passes over what is no record file at all or
// is gone, or a name or path too long (reported). False where the search
// must end with failure (reported): a file that is there and cannot be
// opened, or a reading error.
bool takeFoundFile(OrderedScans& scans, PassLine& line,
                   const std::string& relative) {
  std::string joined;
  // A file that may belong to the chain is never left out silently: one
  // passed over is reported.
  if (!joinBase(relative.c_str(), joined)) {
    line.begin();
    scans.inOrder([&] {
      report("Skipped %s: path longer than %d characters\n", relative.c_str(),
             static_cast<int>(kMaxPathSize - 1));
    });
    return true;
  }
  platform::Status opened;
  std::unique_ptr<platform::InputFile> file =
      platform::InputFile::openRegular(joined, opened);
  if (!file) {
    if (opened.kind() == platform::Status::Kind::kNoFile) {
      return true;  // gone since the listing, or no record file at all
    }
    return failSearch("Cannot open %s\n", relative, opened, scans, line);
  }
  if (relative.size() > static_cast<size_t>(kMaxNameLength)) {
    line.begin();
    scans.inOrder([&] {
      report("Skipped %s: name longer than %d characters\n", relative.c_str(),
             kMaxNameLength);
    });
    return true;
  }
  line.begin();
  scans.scan(relative, std::move(file));
  return scans.ok();  // false: a reading error, reported
}

// One pass of the search: the base directory's (-1) or LogsNN's (NN):
// its number, then every Record*.log listed there taken in the listing's
// order. False where the search must end with failure (reported).
bool searchFolder(OrderedScans& scans, int pass) {
  scans.inOrder([pass] { report("%02d ", pass); });
  char prefix[16] = "";
  if (pass >= 0) {
    std::snprintf(prefix, sizeof prefix, "Logs%02d%c", pass,
                  platform::kPathSeparator);
  }
  PassLine line(scans);
  std::string pattern = std::string(prefix) + "Record*.log";
  std::string path;
  std::vector<std::string> names;
  platform::Status listed = joinBase(pattern.c_str(), path)
                                ? platform::findFiles(path, names)
                                : platform::Status::failure(kPathTooLong);
  if (!listed.ok()) {
    return failSearch("Error reading %s\n", pattern, listed, scans, line);
  }
  for (const std::string& found : names) {
    if (!takeFoundFile(scans, line, prefix + found)) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool searchRecordFiles() {
  report("Searching for files.  This takes a while.\n");
  OrderedScans scans(scanWorkers);
  for (int pass = -1; pass <= 99; ++pass) {
    if (!searchFolder(scans, pass)) {
      return false;
    }
  }
  if (!scans.finish()) {
    return false;
  }
  report("\n");
  return true;
}
