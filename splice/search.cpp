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

}  // namespace

bool searchRecordFiles() {
  report("Searching for files.  This takes a while.\n");
  OrderedScans scans(scanWorkers);
  std::vector<std::string> names;
  for (int pass = -1; pass <= 99; ++pass) {
    scans.inOrder([pass] { report("%02d ", pass); });
    char prefix[16] = "";
    if (pass >= 0) {
      std::snprintf(prefix, sizeof prefix, "Logs%02d%c", pass,
                    platform::kPathSeparator);
    }
    names.clear();
    PassLine line(scans);
    // Ends the search with failure: something that may hold the files the
    // chain needs is there and cannot be read, so no join rather than a
    // silently shorter one.
    auto fail = [&](const char* message, const std::string& name,
                    const platform::Status& status) {
      line.begin();
      std::string reason = status.reason();
      scans.inOrder([&] {
        report(message, name.c_str());
        reportReason(reason);
      });
      scans.finish();
      return false;
    };
    std::string pattern = std::string(prefix) + "Record*.log";
    std::string path;
    platform::Status listed =
        joinBase(pattern.c_str(), path)
            ? platform::findFiles(path, names)
            : platform::Status::failure(kPathTooLong);
    if (!listed.ok()) {
      return fail("Error reading %s\n", pattern, listed);
    }
    for (const std::string& found : names) {
      std::string relative = prefix + found;
      std::string joined;
      if (!joinBase(relative.c_str(), joined)) {
        // A file that may belong to the chain: never left out silently.
        line.begin();
        scans.inOrder([&] {
          report("Skipped %s: path longer than %d characters\n",
                 relative.c_str(), static_cast<int>(kMaxPathSize - 1));
        });
        continue;
      }
      platform::Status opened;
      std::unique_ptr<platform::InputFile> file =
          platform::InputFile::openRegular(joined, opened);
      if (!file) {
        if (opened.kind() == platform::Status::Kind::kNoFile) {
          continue;  // gone since the listing, or no record file at all
        }
        return fail("Cannot open %s\n", relative, opened);
      }
      if (relative.size() > static_cast<size_t>(kMaxNameLength)) {
        line.begin();
        scans.inOrder([&] {
          report("Skipped %s: name longer than %d characters\n",
                 relative.c_str(), kMaxNameLength);
        });
        continue;
      }
      line.begin();
      scans.scan(relative, std::move(file));
      if (!scans.ok()) {
        return false;  // a reading error, reported
      }
    }
  }
  if (!scans.finish()) {
    return false;
  }
  report("\n");
  return true;
}
