// Compares files with what they must be, inside the test machine, where
// each power-cut state's files are read: large reads and memcmp, as a
// byte-by-byte compare under software emulation takes most of a state's
// time. Static, as replay_log is.
//
//   same_files FILE EXPECTED [FILE EXPECTED ...]
//
// Prints one line for each FILE that is not byte for byte its EXPECTED:
// "missing FILE" where it cannot be opened, "differs FILE" otherwise (a
// read error among them). Exits 0 where every pair is the same, 1 where
// one is not, 2 where an EXPECTED file cannot be read or the call is wrong.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kChunk = 1 << 20;

// Up to `size` bytes, fewer only at the end; -1 on a read error.
ssize_t readFull(int fd, char* buffer, size_t size) {
  size_t got = 0;
  while (got < size) {
    ssize_t part = read(fd, buffer + got, size - got);
    if (part < 0 && errno == EINTR) {
      continue;
    }
    if (part < 0) {
      return -1;
    }
    if (part == 0) {
      break;
    }
    got += static_cast<size_t>(part);
  }
  return static_cast<ssize_t>(got);
}

enum class Verdict { kSame, kDiffers, kMissing, kNoExpected };

Verdict compare(const char* file, const char* expected) {
  int want = open(expected, O_RDONLY | O_CLOEXEC);
  if (want < 0) {
    return Verdict::kNoExpected;
  }
  int have = open(file, O_RDONLY | O_CLOEXEC);
  if (have < 0) {
    close(want);
    return Verdict::kMissing;
  }
  static std::vector<char> a(kChunk), b(kChunk);
  Verdict verdict = Verdict::kSame;
  for (;;) {
    ssize_t wanted = readFull(want, a.data(), a.size());
    ssize_t had = readFull(have, b.data(), b.size());
    if (wanted < 0) {
      verdict = Verdict::kNoExpected;
      break;
    }
    if (had != wanted ||
        std::memcmp(a.data(), b.data(), static_cast<size_t>(had)) != 0) {
      verdict = Verdict::kDiffers;
      break;
    }
    if (wanted == 0) {
      break;
    }
  }
  close(have);
  close(want);
  return verdict;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc % 2 != 1) {
    std::fprintf(stderr,
                 "usage: same_files FILE EXPECTED [FILE EXPECTED ...]\n");
    return 2;
  }
  int status = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    switch (compare(argv[i], argv[i + 1])) {
      case Verdict::kSame:
        break;
      case Verdict::kDiffers:
        std::printf("differs %s\n", argv[i]);
        status = status == 2 ? 2 : 1;
        break;
      case Verdict::kMissing:
        std::printf("missing %s\n", argv[i]);
        status = status == 2 ? 2 : 1;
        break;
      case Verdict::kNoExpected:
        std::fprintf(stderr, "same_files: cannot read %s\n", argv[i + 1]);
        status = 2;
        break;
    }
  }
  return status;
}
