#include "splice/chain.h"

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

// True when record i is the same file as one already in the chain: the
// named file found again by the search, a hard link, a linked directory.
bool alreadyInChain(int i) {
  for (int k = 0; k <= chainLength; ++k) {
    if (FileTable[i].scanned.sameFile(FileTable[k].scanned)) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool extendChain() {
  int c = chainLength;
  for (int i = c + 1; i < fileCount; ++i) {
    if (!alreadyInChain(i) && findLinkingSavePoint(i, c)) {
      FileTable[i].swapWith(FileTable[c + 1]);
      report("%s preceeds %s\n", FileTable[c + 1].name, FileTable[c].name);
      chainLength = c + 1;
      return true;
    }
  }
  return false;
}

void buildChain() {
  chainLength = 0;
  if (FileTable[0].start.time > kBeginningThreshold) {
    while (extendChain() &&
           FileTable[chainLength].start.time > kBeginningThreshold) {
    }
  }
}
