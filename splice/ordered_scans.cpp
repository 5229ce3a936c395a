#include "splice/ordered_scans.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "records/file_table.h"
#include "records/scanner.h"
#include "report/report.h"

int scanWorkers = 0;

// One thing handed in: reports held for later, or a file to scan. Only the
// searching thread touches an entry, but for a scan's `file`, `record`,
// `text` and `scanned`, which the thread that scans it fills before it
// sets `done` under the lock.
struct OrderedScans::Entry {
  bool isScan = false;  // false: reports only
  std::unique_ptr<platform::InputFile> file;
  FileRecord record;
  ReportText text;  // the reports, as they are to be written
  bool scanned = false;
  bool done = false;

  // Scans the file into the record, its reports held in `text`; closes it.
  void scanHeld() {
    HeldReports held(text);
    scanned = scanOpenFile(*file, record);
    file.reset();
  }
};

namespace {

// Scans handed in but not shown at most, per scanning thread: bounds the
// files held open and the records waiting to be filed.
constexpr int kPendingPerThread = 8;

int scanThreadsFor(int setting) {
  if (setting > 0) {
    return setting;
  }
  int cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::min(std::max(cores, 1), 4);
}

}  // namespace

OrderedScans::OrderedScans(int workers) {
  int wanted = scanThreadsFor(workers);
  for (int i = 1; i < wanted; ++i) {
    try {
      threads_.emplace_back(&OrderedScans::work, this);
    } catch (const std::system_error&) {
      break;  // as many as the system gives; none: scans run here
    }
  }
  scanThreads_ = static_cast<int>(threads_.size()) + 1;
}

OrderedScans::~OrderedScans() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    waiting_.clear();
  }
  workWaiting_.notify_all();
  for (std::thread& thread : threads_) {
    thread.join();
  }
}

void OrderedScans::inOrder(const std::function<void()>& reports) {
  if (order_.empty()) {
    reports();
    return;
  }
  auto entry = std::make_unique<Entry>();
  {
    HeldReports held(entry->text);
    reports();
  }
  entry->done = true;
  order_.push_back(std::move(entry));
}

void OrderedScans::scan(const std::string& name,
                        std::unique_ptr<platform::InputFile> file) {
  auto entry = std::make_unique<Entry>();
  entry->isScan = true;
  entry->record.setName(name);
  entry->file = std::move(file);
  ++queued_;
  if (threads_.empty()) {
    // Scanned here and now, shown at once: nothing is ever waiting.
    entry->scanned = scanOpenFile(*entry->file, entry->record);
    entry->file.reset();
    show(*entry);
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  waiting_.push_back(entry.get());
  order_.push_back(std::move(entry));
  if (workersWaiting_ > 0) {
    workWaiting_.notify_one();
  }
  const int most = kPendingPerThread * scanThreads_;
  helpUntil(lock, [&] { return failed_ || queued_ < most; });
}

bool OrderedScans::ok() {
  std::unique_lock<std::mutex> lock(mutex_);
  showDone(lock);
  return !failed_;
}

bool OrderedScans::finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  helpUntil(lock, [&] { return failed_ || order_.empty(); });
  return !failed_;
}

template <typename Enough>
void OrderedScans::helpUntil(std::unique_lock<std::mutex>& lock,
                             Enough enough) {
  for (;;) {
    showDone(lock);
    if (enough()) {
      return;
    }
    if (!waiting_.empty()) {
      scanNextWaiting(lock);
      continue;
    }
    searcherWaits_ = true;
    scanDone_.wait(lock);
    searcherWaits_ = false;
  }
}

void OrderedScans::showDone(std::unique_lock<std::mutex>& lock) {
  while (!failed_ && !order_.empty() && order_.front()->done) {
    std::unique_ptr<Entry> entry = std::move(order_.front());
    order_.pop_front();
    // Written without the lock: the workers go on scanning meanwhile.
    lock.unlock();
    show(*entry);
    lock.lock();
  }
}

void OrderedScans::show(Entry& entry) {
  reportText(entry.text);
  if (!entry.isScan) {
    return;
  }
  --queued_;
  if (!entry.scanned) {
    failed_ = true;  // its "Error reading" is the last thing shown
    return;
  }
  FileTable.add(fileCount).swapWith(entry.record);
  ++fileCount;
}

void OrderedScans::scanNextWaiting(std::unique_lock<std::mutex>& lock) {
  Entry* entry = waiting_.front();
  waiting_.pop_front();
  lock.unlock();
  entry->scanHeld();
  lock.lock();
  entry->done = true;
}

void OrderedScans::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (stopping_) {
      return;
    }
    if (waiting_.empty()) {
      ++workersWaiting_;
      workWaiting_.wait(lock);
      --workersWaiting_;
      continue;
    }
    scanNextWaiting(lock);
    if (searcherWaits_) {
      scanDone_.notify_one();
    }
  }
}
