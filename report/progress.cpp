#include "report/progress.h"

#include <algorithm>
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

thread_local Progress* current = nullptr;
// Whether a line is drawn on the terminal now (only the thread that draws
// touches it: the one that reports).
bool lineShown = false;

}  // namespace

int columnsOf(uint32_t c) {
  struct Range {
    uint32_t first;
    uint32_t last;
  };
  static const Range kWide[] = {
#include "report/wide_characters.inc"
  };
  const Range* end = kWide + sizeof kWide / sizeof *kWide;
  const Range* range = std::upper_bound(
      kWide, end, c,
      [](uint32_t code, const Range& r) { return code < r.first; });
  return range != kWide && c <= (range - 1)->last ? 2 : 1;
}

std::string cutToColumns(const std::string& text, int columns) {
  const char kEllipsis[] = "...";
  const int room = columns - static_cast<int>(sizeof kEllipsis - 1);
  // Each character: where it starts, and the columns up to its end.
  std::vector<std::pair<size_t, int>> characters;
  int used = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t at = 0; at < text.size();) {
    // A byte that starts no character (none in a text made safe to show)
    // counts as one column of its own.
    size_t size = std::max<size_t>(utf8SequenceAt(bytes, at, text.size()), 1);
    used += columnsOf(utf8CodePoint(bytes + at, size));
    characters.emplace_back(at, used);
    at += size;
  }
  if (used <= columns) {
    return text;
  }
  if (room <= 0) {
    return std::string(static_cast<size_t>(std::max(columns, 0)), '.');
  }
  size_t end = 0;
  for (const auto& [start, through] : characters) {
    if (through > room) {
      end = start;
      break;
    }
  }
  return text.substr(0, end) + kEllipsis;
}

namespace {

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
  if (now - start_ >= kQuietFor && now - drawn_ >= kRedrawEvery) {
    draw(now);
  }
}

void Progress::draw(Clock::time_point now) {
  drawn_ = now;
  double seconds = std::chrono::duration<double>(now - start_).count();
  double rate = static_cast<double>(done_) / seconds;
  std::string line = what_ + ": " + megabytes(done_);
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
  // Made safe as every message is, and cut so that it never wraps: a
  // wrapped line could not be drawn over in place. The last column stays
  // free, where some terminals wrap at once.
  int columns = platform::errorStreamColumns();
  std::string shown =
      cutToColumns(shownOnTerminal(line.data(), line.size(), Shown::kReported),
                   (columns > 0 ? columns : kAssumedColumns) - 1);
  platform::drawProgressLine(shown);
  lineShown = true;
}

void eraseProgress() {
  if (lineShown) {
    platform::drawProgressLine("");
    lineShown = false;
  }
}
