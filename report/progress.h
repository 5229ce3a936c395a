// A progress line on the terminal while long work runs: what is being
// done, bytes done of the total, percent, rate and time left, redrawn in
// place at most four times a second once the work has run for a second,
// and erased before the next message (report() erases it), so that the
// screen after the run reads as if it had never been there. Never in the
// trace, never on an error stream that is not a terminal or console.
//
//   Progress progress("Writing Playfile.log", totalBytes);
//   ...Progress::count(bytes) as bytes are read, in the same thread...
//   // the line goes when `progress` does
//
// One at a time per thread; counts from other threads go nowhere.
#ifndef LOGWELD_REPORT_PROGRESS_H_
#define LOGWELD_REPORT_PROGRESS_H_

#include <chrono>
#include <cstdint>
#include <string>

class Progress {
 public:
  // `what` is shown before the figures; `total` bytes are to be done (more
  // may be expected later).
  Progress(std::string what, uint64_t total);
  // Erases the line if it is shown.
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Counts `bytes` more done for this thread's progress, if it has one.
  static void count(uint64_t bytes);
  // Adds `bytes` to what this thread's progress expects, if it has one.
  static void expect(uint64_t bytes);

 private:
  void add(uint64_t bytes);
  void draw(std::chrono::steady_clock::time_point now);

  std::string what_;
  uint64_t total_;
  uint64_t done_ = 0;
  bool terminal_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point drawn_;  // last drawn
  Progress* outer_;  // the thread's progress before this one
};

// The progress line for `done` of `total` bytes after `seconds`, in at most
// `columns` columns: what is being done (`what`, made safe to show), the
// bytes, the percentage, the rate and the time left where all fit; where
// they do not, the figures are kept first and the words shortened or
// dropped: the words with the percentage and the time left, the words cut
// with the same, the percentage and the time left alone, the percentage
// alone; empty where not even that fits. Without a total (`total` 0 or
// less than `done`), the bytes done stand for the figures.
std::string progressLine(const std::string& what, uint64_t done, uint64_t total,
                         double seconds, int columns);

// Erases the progress line if one is shown; report() calls it before it
// writes a message.
void eraseProgress();

// On a terminal, says in the progress line's place that the run waits for
// `path`, a file another program holds ("Waiting for <path>, held by
// another program"), shown as a name is shown; "" erases that again (the
// progress line comes back at its next redraw). Never in the trace. The
// run sets it as platform::heldFileNotice.
void showHeldFile(const std::string& path);

#endif  // LOGWELD_REPORT_PROGRESS_H_
