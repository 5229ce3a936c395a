/*
 * Defines the global record table and its two counts, and the operations of save-point lists and
 * records. A SavePointList owns its nodes on the heap: pushFront puts a copy in front, `at` walks
 * from the head, and `clear` frees every node. Any position it does not hold gives a shared empty
 * save point instead of failing. clearFileTable resets the table and both counts together, so none
 * of them outlives the others.
 */
#include "records/file_table.h"

#include <cstring>
#include <utility>

RecordTable FileTable;
int fileCount = 0;
int chainLength = 0;

namespace {

// lastLine -1 with firstLine 0 makes the empty save point span -1 - 0 + 1 = 0 lines.
EventSpan makeEmptySavePoint() {
  EventSpan empty;
  empty.time = -1;
  empty.firstLine = 0;
  empty.lastLine = -1;
  empty.code = 0;
  return empty;
}

const EventSpan kEmptySavePoint = makeEmptySavePoint();

}  // namespace

SavePointList::~SavePointList() {
  clear();
}

// Walks `position` nodes, so the cost grows with the position; a negative position skips the loop
// and the check below turns it into the empty save point.
const EventSpan& SavePointList::at(int position) const {
  const EventSpan* node = head_;
  for (int p = 0; p < position && node != nullptr; ++p) {
    node = node->next;
  }
  if (position < 0 || node == nullptr) {
    return kEmptySavePoint;
  }
  return *node;
}

void SavePointList::pushFront(const EventSpan& span) {
  // Only four fields are copied; the new node's pendingTime and pendingLine keep their default 0,
  // and `next` is set to the old head.
  EventSpan* node = new EventSpan;
  node->time = span.time;
  node->firstLine = span.firstLine;
  node->lastLine = span.lastLine;
  node->code = span.code;
  node->next = head_;
  head_ = node;
  ++count_;
}

void SavePointList::clear() {
  while (head_ != nullptr) {
    EventSpan* next = head_->next;
    delete head_;
    head_ = next;
  }
  count_ = 0;
}

void SavePointList::swapWith(SavePointList& other) {
  // The count is swapped with the head so that each list's count still matches its nodes.
  std::swap(head_, other.head_);
  std::swap(count_, other.count_);
}

bool FileRecord::setName(const std::string& text) {
  // The name must leave room for its NUL: with 24 bytes, 23 characters fit and 24 are refused.
  if (text.size() >= sizeof name) {
    return false;
  }
  std::memcpy(name, text.c_str(), text.size() + 1);
  return true;
}

void FileRecord::swapWith(FileRecord& other) {
  if (this == &other) {
    return;
  }
  savePoints.swapWith(other.savePoints);
  std::swap(start, other.start);
  std::swap(name, other.name);
  std::swap(linkIndex, other.linkIndex);
  std::swap(scanned, other.scanned);
}

// Grows one record at a time with emplace_back, which never moves existing deque elements: from
// empty, add(2) creates records 0, 1 and 2.
FileRecord& RecordTable::add(int index) {
  while (static_cast<int>(records_.size()) <= index) {
    records_.emplace_back();
  }
  return records_[static_cast<size_t>(index)];
}

void clearFileTable() {
  FileTable.clear();
  fileCount = 0;
  chainLength = 0;
}
