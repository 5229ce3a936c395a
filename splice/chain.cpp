#include "splice/chain.h"

#include <cstdint>
#include <set>
#include <utility>

#include "driver/report.h"
#include "records/file_table.h"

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

// The files of records 0 to notedThrough (device and index). Records in the
// chain never change once there, so the set only grows with the chain;
// buildChain starts it afresh, as does a chain shorter than noted.
std::set<std::pair<uint64_t, uint64_t>> chainFiles;
int notedThrough = -1;

// True when record i is the same file as one already in the chain: the
// named file found again by the search, a hard link, a linked directory.
bool alreadyInChain(int i) {
  if (notedThrough > chainLength) {
    chainFiles.clear();
    notedThrough = -1;
  }
  for (; notedThrough < chainLength; ++notedThrough) {
    const platform::FileIdentity& file =
        FileTable[notedThrough + 1].scanned.identity;
    if (file.known) {
      chainFiles.emplace(file.device, file.index);
    }
  }
  const platform::FileIdentity& file = FileTable[i].scanned.identity;
  return file.known && chainFiles.count({file.device, file.index}) != 0;
}

// Moves the first record after the chain with a save point at the start
// time of the chain's earliest file to just behind the chain, and reports
// the link. A record that is the same file as one in the chain (its
// FileRecord::scanned names the same file) is passed over, so that a file
// joins the chain once. True when such a record was found.
bool extendChain() {
  int c = chainLength;
  for (int i = c + 1; i < fileCount; ++i) {
    if (findLinkingSavePoint(i, c) && !alreadyInChain(i)) {
      FileTable[i].swapWith(FileTable[c + 1]);
      report("%s preceeds %s\n", FileTable[c + 1].name, FileTable[c].name);
      chainLength = c + 1;
      return true;
    }
  }
  return false;
}

}  // namespace

void buildChain() {
  chainLength = 0;
  chainFiles.clear();
  notedThrough = -1;
  if (FileTable[0].start.time > kBeginningThreshold) {
    while (extendChain() &&
           FileTable[chainLength].start.time > kBeginningThreshold) {
    }
  }
}
