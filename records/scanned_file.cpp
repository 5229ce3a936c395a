#include "records/scanned_file.h"

#include <algorithm>
#include <cstdio>

#include "driver/progress.h"

// Compiled in, so that no program needs the library at run time.
#define XXH_INLINE_ALL
#include <xxhash.h>

struct ByteHash::State {
  XXH3_state_t xxh3;
};

ByteHash::ByteHash() : state_(new State) {
  XXH3_64bits_reset(&state_->xxh3);
}

ByteHash::~ByteHash() = default;

void ByteHash::add(const char* data, size_t size) {
#ifdef LOGWELD_BENCH_WITHOUT_HASH
  // Only in the build make bench measures the hash's cost against: every
  // file then has the same hash, and nothing is proven by it.
  (void)data;
  (void)size;
#else
  XXH3_64bits_update(&state_->xxh3, data, size);
#endif
}

uint64_t ByteHash::digest() const {
  return XXH3_64bits_digest(&state_->xxh3);
}

bool ScanRead::begin() {
  if (!file_.identify(identity_)) {
    return false;
  }
  Progress::expect(identity_.size);
  return true;
}

namespace {

// The reason noted for a read that ended before the file's size; kept for
// as long as the thread's note may name it.
thread_local char endedEarlyReason[96];

}  // namespace

long ScanRead::read(char* buffer, size_t size) {
  long got = file_.read(buffer, size);
  if (got == 0 && count_ < identity_.size) {
    // The system said the file holds more: a file system that misreports
    // sizes, or a file cut short while it was read. Either way what was
    // read is not the whole file.
    std::snprintf(endedEarlyReason, sizeof endedEarlyReason,
                  "the read ended early: %llu bytes of %llu",
                  static_cast<unsigned long long>(count_),
                  static_cast<unsigned long long>(identity_.size));
    platform::noteFailure(endedEarlyReason);
    return -1;
  }
  if (got > 0) {
    count_ += static_cast<uint64_t>(got);
    hash_.add(buffer, static_cast<size_t>(got));
    Progress::count(static_cast<uint64_t>(got));
  }
  return got;
}

ScannedFile ScanRead::finish() const {
  ScannedFile scanned;
  scanned.identity = identity_;
  scanned.identity.size = count_;
  scanned.hash = hash_.digest();
  return scanned;
}

const char kChangedSinceRead[] = "changed since it was read";

bool CopyRead::begin() {
  const platform::FileIdentity& then = scanned_.identity;
  platform::FileIdentity now;
  if (!file_.identify(now)) {
    return false;  // its reason noted
  }
  // The latest file may have grown; one that is shorter now is found by
  // confirm(), which cannot read all of the scanned bytes.
  bool same =
      now.sameFile(then) &&
      (latest_ || (now.size == then.size && now.modified == then.modified));
  if (!same) {
    platform::noteFailure(kChangedSinceRead);
  }
  return same;
}

long CopyRead::read(char* buffer, size_t size) {
  uint64_t left = scanned_.identity.size - delivered_;
  if (left == 0) {
    return 0;
  }
  long got =
      file_.read(buffer, static_cast<size_t>(std::min<uint64_t>(size, left)));
  if (got > 0) {
    delivered_ += static_cast<uint64_t>(got);
    hash_.add(buffer, static_cast<size_t>(got));
    Progress::count(static_cast<uint64_t>(got));
  }
  return got;
}

bool CopyRead::confirm() {
  char buffer[64 * 1024];
  while (delivered_ < scanned_.identity.size) {
    long got = read(buffer, sizeof buffer);
    if (got < 0) {
      return false;  // a reading error, its reason noted
    }
    if (got == 0) {
      break;  // ended early
    }
  }
  if (delivered_ != scanned_.identity.size || hash_.digest() != scanned_.hash) {
    platform::noteFailure(kChangedSinceRead);
    return false;
  }
  return true;
}
