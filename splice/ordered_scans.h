// Scans the record files the search finds on a few threads at once, and
// files them in the table, with every message, in the order they were
// found: what is shown, and the table, are the same as if each file had
// been scanned when found.
//
// Calling sequence (the search's):
//
//   OrderedScans scans(workers);
//   scans.inOrder([&] { report(...); });   // a message in its place
//   scans.scan(name, std::move(file));      // a file, scanned later
//   if (!scans.ok()) { ...stop handing in: a scan has failed... }
//   if (!scans.finish()) { ...a file could not be read, reported... }
//
// Messages and records are shown and filed as soon as everything before
// them is; a scan that fails is shown in its place, and nothing handed in
// after it is ever shown or filed.
//
// What it buys: the scans, and the hash of every byte they read, share
// the machine's cores: x0.61 of the time of one worker on make bench's
// 495 MB recording (doc/speed.md holds the figures).
#ifndef LOGWELD_SPLICE_ORDERED_SCANS_H_
#define LOGWELD_SPLICE_ORDERED_SCANS_H_

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

// How many threads scan found files, the searching thread among them: 0
// means one per core, at most four; 1 scans each file in the searching
// thread as it is handed in, with the system's calls in the order of the
// search, as the failure sweep needs.
extern int scanWorkers;

class OrderedScans {
 public:
  explicit OrderedScans(int workers);
  // Waits for the scans under way; what is not yet shown is dropped.
  ~OrderedScans();
  OrderedScans(const OrderedScans&) = delete;
  OrderedScans& operator=(const OrderedScans&) = delete;

  // Runs `reports` now, its reports shown once everything handed in before
  // is shown.
  void inOrder(const std::function<void()>& reports);
  // Scans `file` into a record named `name` (which fits a record) and files
  // it as the table's next record, its messages shown in their place.
  void scan(const std::string& name, std::unique_ptr<platform::InputFile> file);
  // False once a scan handed in has failed.
  bool ok();
  // Shows and files everything handed in; false when a file could not be
  // read (reported in its place).
  bool finish();

 private:
  struct Entry;
  // Shows and files the entries at the front that are done. Called and
  // returns with the lock held.
  void showDone(std::unique_lock<std::mutex>& lock);
  // Shows one done entry: writes its reports and files its record.
  void show(Entry& entry);
  // Until `enough` holds: shows what is done, scans a waiting file in this
  // thread, or waits for a worker to finish one.
  template <typename Enough>
  void helpUntil(std::unique_lock<std::mutex>& lock, Enough enough);
  // Takes the first waiting file and scans it, without the lock.
  void scanNextWaiting(std::unique_lock<std::mutex>& lock);
  void work();

  std::vector<std::thread> threads_;
  int scanThreads_ = 1;  // the workers and the searching thread
  // Only the searching thread reads and writes these two.
  int queued_ = 0;
  bool failed_ = false;

  std::mutex mutex_;
  std::condition_variable workWaiting_;  // for the workers
  std::condition_variable scanDone_;     // for the searching thread
  bool searcherWaits_ = false;
  int workersWaiting_ = 0;
  std::deque<std::unique_ptr<Entry>> order_;  // handed in, not yet shown
  std::deque<Entry*> waiting_;                // scans no thread has taken
  bool stopping_ = false;
};

#endif  // LOGWELD_SPLICE_ORDERED_SCANS_H_
