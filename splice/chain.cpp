#include "splice/chain.h"

#include <cstdint>
#include <set>
#include <unordered_map>
#include <utility>

#include "records/file_table.h"
#include "report/report.h"

bool findLinkingSavePoint(int a, int b) {
  int position = 0;
  for (const EventSpan* node = FileTable[a].savePoints.head(); node != nullptr;
       node = node->next, ++position) {
    if (node->time == FileTable[b].start.time) {
      FileTable[a].linkIndex = position;
      return true;
    }
  }
  return false;
}

namespace {

// The records after the chain, by the times of their save points: for each
// time, the table indexes of the records that hold a save point at it. The
// first index after the chain's end is the record that looking at every
// record in table order would find, so a link costs a look-up, not a pass
// over the table (x0.06 of the run at 100,000 files: doc/speed.md).
class SaveTimes {
 public:
  // Every record from `first` to fileCount - 1.
  explicit SaveTimes(int first) {
    for (int i = first; i < fileCount; ++i) {
      note(i, true);
    }
  }
  // The indexes of the records with a save point at `time`, lowest first.
  const std::set<int>* holders(int32_t time) const {
    auto found = holders_.find(time);
    return found == holders_.end() ? nullptr : &found->second;
  }
  // Exchanges records a and b, in the table and here.
  void swap(int a, int b) {
    note(a, false);
    note(b, false);
    FileTable[a].swapWith(FileTable[b]);
    note(a, true);
    note(b, true);
  }

 private:
  // Adds, or removes, record i under each of its save times.
  void note(int i, bool add) {
    for (const EventSpan* node = FileTable[i].savePoints.head();
         node != nullptr; node = node->next) {
      if (add) {
        holders_[node->time].insert(i);
      } else {
        holders_[node->time].erase(i);
      }
    }
  }

  std::unordered_map<int32_t, std::set<int>> holders_;
};

// The files of the chain (device and index).
using FileKey = decltype(platform::FileIdentity().fileKey());

// True when record i is the same file as one already in the chain: the
// named file found again by the search, a hard link, a linked directory.
bool alreadyInChain(const std::set<FileKey>& chainFiles, int i) {
  const platform::FileIdentity& file = FileTable[i].scanned.identity;
  return file.known && chainFiles.count(file.fileKey()) != 0;
}

void noteInChain(std::set<FileKey>& chainFiles, int i) {
  const platform::FileIdentity& file = FileTable[i].scanned.identity;
  if (file.known) {
    chainFiles.insert(file.fileKey());
  }
}

// Exchanges the first record after the chain with a save point at the
// start time of the chain's earliest file with the record just behind the
// chain, and reports the link. A record that is the same file as one in the
// chain (its FileRecord::scanned names the same file) is passed over, so that a
// file joins the chain once; only the record taken has its linkIndex set. True
// when such a record was found.
bool extendChain(SaveTimes& saveTimes, std::set<FileKey>& chainFiles) {
  int c = chainLength;
  const std::set<int>* holders = saveTimes.holders(FileTable[c].start.time);
  if (holders == nullptr) {
    return false;
  }
  for (auto at = holders->upper_bound(c); at != holders->end(); ++at) {
    int i = *at;
    if (alreadyInChain(chainFiles, i)) {
      continue;
    }
    findLinkingSavePoint(i, c);
    saveTimes.swap(i, c + 1);  // `at` and `holders` are not used again
    report("%s preceeds %s\n", FileTable[c + 1].name, FileTable[c].name);
    chainLength = c + 1;
    noteInChain(chainFiles, c + 1);
    return true;
  }
  return false;
}

}  // namespace

void buildChain() {
  chainLength = 0;
  if (FileTable[0].start.time <= kBeginningThreshold) {
    return;
  }
  SaveTimes saveTimes(1);
  std::set<FileKey> chainFiles;
  noteInChain(chainFiles, 0);
  while (extendChain(saveTimes, chainFiles) &&
         FileTable[chainLength].start.time > kBeginningThreshold) {
  }
}
