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

// The files of the chain (device and index), for records 0 to
// chainFilesLength: grown by each extension, made anew by buildChain and
// whenever the chain's length is not the one they were noted for.
std::set<std::pair<uint64_t, uint64_t>> chainFiles;
int chainFilesLength = -1;

// True when record i is the same file as one already in the chain: the
// named file found again by the search, a hard link, a linked directory.
bool alreadyInChain(int i) {
  if (chainFilesLength != chainLength) {
    chainFiles.clear();
    for (int k = 0; k <= chainLength; ++k) {
      if (FileTable[k].scanned.known) {
        chainFiles.emplace(FileTable[k].scanned.device,
                           FileTable[k].scanned.index);
      }
    }
    chainFilesLength = chainLength;
  }
  const platform::FileIdentity& file = FileTable[i].scanned;
  return file.known && chainFiles.count({file.device, file.index}) != 0;
}

}  // namespace

bool extendChain() {
  int c = chainLength;
  for (int i = c + 1; i < fileCount; ++i) {
    if (findLinkingSavePoint(i, c) && !alreadyInChain(i)) {
      FileTable[i].swapWith(FileTable[c + 1]);
      report("%s preceeds %s\n", FileTable[c + 1].name, FileTable[c].name);
      chainLength = c + 1;
      if (chainFilesLength == c) {
        const platform::FileIdentity& added = FileTable[c + 1].scanned;
        if (added.known) {
          chainFiles.emplace(added.device, added.index);
        }
        chainFilesLength = chainLength;
      }
      return true;
    }
  }
  return false;
}

void buildChain() {
  chainLength = 0;
  chainFilesLength = -1;
  if (FileTable[0].start.time > kBeginningThreshold) {
    while (extendChain() &&
           FileTable[chainLength].start.time > kBeginningThreshold) {
    }
  }
}
