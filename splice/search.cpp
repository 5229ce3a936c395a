#include "splice/search.h"

#include <set>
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

// The names that `pattern` (from the base directory) matches, in the
// listing's order. False where the search must end with failure: the
// folder is there and cannot be listed ("Error reading <pattern>",
// reported).
bool listNames(OrderedScans& scans, PassLine& line, const std::string& pattern,
               std::vector<std::string>& names) {
  std::string path;
  platform::Status listed = joinBase(pattern.c_str(), path)
                                ? platform::findFiles(path, names)
                                : platform::Status::failure(kPathTooLong);
  if (!listed.ok()) {
    return failSearch("Error reading %s\n", pattern, listed, scans, line);
  }
  return true;
}

// Every Record*.log that `folder` (a path from the base directory ending
// in a separator, or "" for the base directory) lists, taken in the
// listing's order. False where the search must end with failure
// (reported).
bool searchIn(OrderedScans& scans, PassLine& line, const std::string& folder) {
  std::vector<std::string> names;
  if (!listNames(scans, line, folder + "Record*.log", names)) {
    return false;
  }
  for (const std::string& found : names) {
    if (!takeFoundFile(scans, line, folder + found)) {
      return false;
    }
  }
  return true;
}

// What the folder `relative` (from the base directory) is, whatever name
// it is reached by; unknown where the system cannot say, and such a folder
// is searched as its name says.
platform::FileIdentity folderIdentityOf(const std::string& relative) {
  std::string path;
  platform::FileIdentity identity;
  if (!joinBase(relative.c_str(), path) ||
      !platform::folderIdentity(path, identity).ok()) {
    identity = platform::FileIdentity();
  }
  return identity;
}

// The sub-directories Logs00 to Logs99 of the base directory, by number,
// as its listing gives them: their letters without regard to case, as
// Windows and FAT match names (so a card's LOGS00 is one), each number's
// in the listing's order (two only where the file system tells letter case
// apart). A folder is searched once, by what it is: a second name of one
// (a link, logs00 to Logs00 or Logs05 to Logs00, or to the base directory
// itself) is passed over, the first in the search's order kept. False
// where the base directory cannot be listed (reported).
using LogsFolders = std::vector<std::vector<std::string>>;
bool listLogsFolders(OrderedScans& scans, PassLine& line,
                     LogsFolders& folders) {
  std::vector<std::string> names;
  if (!listNames(scans, line, "Logs*", names)) {
    return false;
  }
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  folders.assign(100, {});
  for (const std::string& name : names) {
    if (name.size() == 6 && digit(name[4]) && digit(name[5])) {
      folders[static_cast<size_t>((name[4] - '0') * 10 + name[5] - '0')]
          .push_back(name);
    }
  }
  std::set<std::pair<uint64_t, uint64_t>> searched;
  const platform::FileIdentity base = folderIdentityOf(".");
  if (base.known) {
    searched.insert(base.fileKey());
  }
  for (std::vector<std::string>& sameNumber : folders) {
    std::vector<std::string> kept;
    for (const std::string& name : sameNumber) {
      const platform::FileIdentity folder = folderIdentityOf(name);
      if (!folder.known || searched.insert(folder.fileKey()).second) {
        kept.push_back(name);
      }
    }
    sameNumber.swap(kept);
  }
  return true;
}

// One pass of the search: the base directory's (-1) or LogsNN's (NN): its
// number, then every Record*.log listed there taken in the listing's
// order; the first of the Logs passes lists the Logs folders. False where
// the search must end with failure (reported).
bool searchFolder(OrderedScans& scans, int pass, LogsFolders& folders) {
  scans.inOrder([pass] { report("%02d ", pass); });
  PassLine line(scans);
  if (pass < 0) {
    return searchIn(scans, line, "");
  }
  if (pass == 0 && !listLogsFolders(scans, line, folders)) {
    return false;
  }
  for (const std::string& folder : folders[static_cast<size_t>(pass)]) {
    if (!searchIn(scans, line, folder + platform::kPathSeparator)) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool searchRecordFiles() {
  report("Searching for files.  This takes a while.\n");
  OrderedScans scans(scanWorkers);
  LogsFolders folders;
  for (int pass = -1; pass <= 99; ++pass) {
    if (!searchFolder(scans, pass, folders)) {
      return false;
    }
  }
  if (!scans.finish()) {
    return false;
  }
  report("\n");
  return true;
}
