#include "report/progress.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "report/shown.h"

namespace {

using Clock = std::chrono::steady_clock;

// Shown only once the work has run this long, and redrawn at most this often.
constexpr auto kQuietFor = std::chrono::seconds(1);
constexpr auto kRedrawEvery = std::chrono::milliseconds(250);
// The width taken where the terminal does not say its own.
constexpr int kAssumedColumns = 80;

// The columns the line keeps free at the right end of the terminal.
constexpr int kKeptFree = 3;

thread_local Progress* current = nullptr;
// Whether a line is drawn on the terminal now, and the columns it took
// (only the thread that draws touches them: the one that reports).
bool lineShown = false;
int drawnColumns = 0;

// The rows the drawn line takes on a terminal `columns` wide: more than one
// where the terminal was narrowed since and wrapped it anew, as most
// terminals do with a line that no longer fits (the cursor at its end).
int rowsTakenAt(int columns) {
  if (drawnColumns <= 0 || columns <= 0) {
    return 1;
  }
  return (drawnColumns - 1) / columns + 1;
}

// The terminal's width, asked again each time: it may have been resized.
int terminalColumns() {
  const int asked = platform::errorStreamColumns();
  return asked > 0 ? asked : kAssumedColumns;
}

// Draws `line` in place of the one drawn before (empty: erases it).
void drawLine(const std::string& line) {
  platform::drawProgressLine(line, rowsTakenAt(terminalColumns()) - 1);
  drawnColumns = columnsTaken(line);
  lineShown = !line.empty();
  platform::eraseProgressOnInterrupt(lineShown);
}

std::string megabytes(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

// What the shortened forms keep of the words: at least this many columns of
// them, or none.
constexpr int kFewestWordColumns = 8;

}  // namespace

std::string progressLine(const std::string& what, uint64_t done, uint64_t total,
                         double seconds, int columns) {
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  std::string full = what + ": " + megabytes(done);
  // The figures that matter most, in the order they are kept: the
  // percentage, then the time left; without a total, the bytes done.
  std::string figures = megabytes(done);
  std::string percent;
  if (total >= done && total > 0) {
    char text[96];
    const double left = rate > 0 ? static_cast<double>(total - done) / rate : 0;
    const int share = static_cast<int>(100.0 * static_cast<double>(done) /
                                       static_cast<double>(total));
    std::snprintf(text, sizeof text, " of %s, %d %%, %.0f MB/s, %.0f s left",
                  megabytes(total).c_str(), share, rate / 1e6, left);
    full += text;
    std::snprintf(text, sizeof text, "%d %%, %.0f s left", share, left);
    figures = text;
    std::snprintf(text, sizeof text, "%d %%", share);
    percent = text;
  }
  const std::string separator = ": ";
  const int wordRoom = columns - columnsTaken(separator + figures);
  std::vector<std::string> forms = {full, what + separator + figures};
  if (wordRoom >= kFewestWordColumns) {
    forms.push_back(cutToColumns(what, wordRoom) + separator + figures);
  }
  forms.push_back(figures);
  forms.push_back(percent);
  for (const std::string& form : forms) {
    if (!form.empty() && columnsTaken(form) <= columns) {
      return form;
    }
  }
  return std::string();
}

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
  if (now - start_ >= kQuietFor && now - drawn_ >= kRedrawEvery) {
    draw(now);
  }
}

void Progress::draw(Clock::time_point now) {
  drawn_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  // The name made safe as every message is. The line never reaches the
  // last column, where some terminals wrap at once, nor the two before
  // it, where the terminal echoes a Ctrl-C ("^C") that the interrupt's
  // erasing then takes with it.
  drawLine(progressLine(
      shownOnTerminal(what_.data(), what_.size(), Shown::kReported), done_,
      total_, seconds, terminalColumns() - kKeptFree));
}

void eraseProgress() {
  if (lineShown) {
    drawLine("");
  }
}

void showHeldFile(const std::string& path) {
  if (!platform::errorStreamIsTerminal()) {
    return;
  }
  if (path.empty()) {
    eraseProgress();
    return;
  }
  const std::string line =
      "Waiting for " +
      shownOnTerminal(path.data(), path.size(), Shown::kReported) +
      ", held by another program";
  drawLine(cutToColumns(line, terminalColumns() - kKeptFree));
}
