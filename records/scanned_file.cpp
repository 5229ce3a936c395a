#include "records/scanned_file.h"

#include <algorithm>
#include <cstdio>

#include "report/progress.h"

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

using platform::Status;

ScanRead::ScanRead(platform::InputFile& file)
    : file_(file), identity_(file.identity()) {
  Progress::expect(identity_.size);
}

Status ScanRead::read(char* buffer, size_t size, size_t& got) {
  Status status = file_.read(buffer, size, got);
  if (!status.ok()) {
    return status;
  }
  if (got == 0 && count_ < identity_.size) {
    // The system said the file holds more: a file system that misreports
    // sizes, or a file cut short while it was read. Either way what was
    // read is not the whole file.
    char words[96];
    std::snprintf(words, sizeof words,
                  "the read ended early: %llu bytes of %llu",
                  static_cast<unsigned long long>(count_),
                  static_cast<unsigned long long>(identity_.size));
    return Status::failure(words);
  }
  count_ += got;
  hash_.add(buffer, got);
  Progress::count(got);
  return status;
}

ScannedFile ScanRead::finish() const {
  ScannedFile scanned;
  scanned.identity = identity_;
  scanned.identity.size = count_;
  scanned.hash = hash_.digest();
  return scanned;
}

const char kChangedSinceRead[] = "changed since it was read";

Status CopyRead::begin() {
  const platform::FileIdentity& then = scanned_.identity;
  const platform::FileIdentity& now = file_.identity();
  // The latest file may have grown; one that is shorter now is found by
  // confirm(), which cannot read all of the scanned bytes.
  bool same =
      now.sameFile(then) &&
      (latest_ || (now.size == then.size && now.modified == then.modified));
  return same ? Status() : Status::failure(kChangedSinceRead);
}

Status CopyRead::read(char* buffer, size_t size, size_t& got) {
  got = 0;
  uint64_t left = scanned_.identity.size - delivered_;
  if (left == 0) {
    return Status();
  }
  Status status = file_.read(
      buffer, static_cast<size_t>(std::min<uint64_t>(size, left)), got);
  delivered_ += got;
  hash_.add(buffer, got);
  Progress::count(got);
  return status;
}

Status CopyRead::confirm() {
  char buffer[64 * 1024];
  while (delivered_ < scanned_.identity.size) {
    size_t got = 0;
    Status status = read(buffer, sizeof buffer, got);
    if (!status.ok()) {
      return status;
    }
    if (got == 0) {
      break;  // ended early
    }
  }
  if (delivered_ != scanned_.identity.size || hash_.digest() != scanned_.hash) {
    return Status::failure(kChangedSinceRead);
  }
  return Status();
}
