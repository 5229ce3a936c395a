/*
 * Counts bytes of work against an expected total and, when the error stream is a terminal, redraws
 * one status line with size, percentage, rate and time left. Each Progress makes itself the
 * thread's current one and restores the outer one on destruction, so instances must end in reverse
 * order of creation. The static count and expect reach the current instance, so callers need no
 * pointer. The line appears only after a second and is redrawn at most every quarter second.
 */
#include "driver/progress.h"

#include <cstdio>

#include "platform/platform.h"

namespace {

using Clock = std::chrono::steady_clock;

// Shown only once the work has run this long, and redrawn at most this often.
constexpr auto kQuietFor = std::chrono::seconds(1);
constexpr auto kRedrawEvery = std::chrono::milliseconds(250);

thread_local Progress* current = nullptr;
// Whether a line is drawn on the terminal now (only the thread that draws
// touches it: the one that reports).
bool lineShown = false;

std::string megabytes(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

}  // namespace

Progress::Progress(std::string what, uint64_t total)
    : what_(std::move(what)),
      total_(total),
      terminal_(platform::errorStreamIsTerminal()),
      start_(Clock::now()),
      drawn_(start_),
      outer_(current) {
  current = this;
}

Progress::~Progress() {
  current = outer_;
  if (terminal_) {
    eraseProgress();
  }
}

void Progress::count(uint64_t bytes) {
  if (current != nullptr) {
    current->add(bytes);
  }
}

void Progress::expect(uint64_t bytes) {
  if (current != nullptr) {
    current->total_ += bytes;
  }
}

void Progress::add(uint64_t bytes) {
  done_ += bytes;
  if (!terminal_) {
    return;
  }
  Clock::time_point now = Clock::now();
  // For example, at 1.2 s with the last draw 0.1 s ago, nothing is drawn.
  if (now - start_ >= kQuietFor && now - drawn_ >= kRedrawEvery) {
    draw(now);
  }
}

void Progress::draw(Clock::time_point now) {
  drawn_ = now;
  double seconds = std::chrono::duration<double>(now - start_).count();
  // seconds is at least one here, since add draws only after kQuietFor.
  double rate = static_cast<double>(done_) / seconds;
  std::string line = what_ + ": " + megabytes(done_);
  // Figures appear only while done_ has not passed total_, so total_ - done_ cannot wrap. For
  // example, 50 MB of 200 MB at 25 MB/s gives 25 % and 6 s left.
  if (total_ >= done_ && total_ > 0) {
    char figures[96];
    double left = rate > 0 ? static_cast<double>(total_ - done_) / rate : 0;
    std::snprintf(figures, sizeof figures,
                  " of %s, %d %%, %.0f MB/s, %.0f s left",
                  megabytes(total_).c_str(),
                  static_cast<int>(100.0 * static_cast<double>(done_) /
                                   static_cast<double>(total_)),
                  rate / 1e6, left);
    line += figures;
  }
  platform::drawProgressLine(line);
  lineShown = true;
}

void eraseProgress() {
  if (lineShown) {
    platform::drawProgressLine("");
    lineShown = false;
  }
}
