#include "splice/search.h"

#include <string>
#include <vector>

#include "driver/paths.h"
#include "driver/report.h"
#include "platform/platform.h"
#include "records/file_table.h"
#include "records/scanner.h"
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
  bool tableFullReported = false;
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
    std::string pattern = std::string(prefix) + "Record*.log";
    if (!platform::findFiles(baseDirectory + pattern, names)) {
      // A directory that is there but cannot be read may hold the files
      // the chain needs: no join rather than a silently shorter one.
      line.begin();
      std::string reason = platform::failureReason();
      scans.inOrder([&] { reportReadingError(pattern.c_str(), reason); });
      scans.finish();
      return false;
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
      std::unique_ptr<platform::InputFile> file =
          platform::InputFile::openRegular(joined);
      if (!file) {
        continue;
      }
      if (relative.size() > static_cast<size_t>(kMaxNameLength)) {
        line.begin();
        scans.inOrder([&] {
          report("Skipped %s: name longer than %d characters\n",
                 relative.c_str(), kMaxNameLength);
        });
        continue;
      }
      if (fileCount + scans.queued() >= kFileTableSize) {
        if (!tableFullReported) {
          line.begin();
          scans.inOrder(
              [] { report("Too many record files; the rest are ignored.\n"); });
          tableFullReported = true;
        }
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
