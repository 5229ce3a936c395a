// Reads the log that the device-mapper target log-writes keeps of every
// write to a disk, and plays chosen writes of it onto a copy of the disk:
// the one tool that turns the kernel's own record into the states a power
// cut may leave. It runs on the host (to list the log) and, built static,
// inside the test machine (to play states onto a device).
//
//   replay_log list LOG              one line a log entry:
//                                    INDEX SECTOR SECTORS FLAGS [MARK]
//   replay_log apply LOG DEVICE SET  plays the entries of SET, in log
//                                    order, onto DEVICE
//
// SET is a comma-separated list of entry numbers and ranges A-B (B not
// included), such as 0-57,60,63; "-" is the empty set. Marks and flushes
// carry no data and play as nothing, and so does a discard, as the test
// machine's disk ignores it (as many do: what a discarded block then
// reads is the disk's to say, and no file system may count on it). FLAGS
// are letters: F flush, U force unit access, D discard, M mark, m
// metadata.
//
// The log's layout, as the target writes it: sector 0 holds the super
// block (magic, version, number of entries, sector size); each entry then
// takes one sector for its header (sector, sector count, flags, data
// length; a mark's name follows the header) and is followed by its data,
// its sector count in sectors of that size.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kMagic = 0x6A736677736872ULL;
constexpr uint64_t kFlush = 1, kFua = 2, kDiscard = 4, kMark = 8, kMeta = 16;

struct Entry {
  uint64_t sector = 0;
  uint64_t sectors = 0;
  uint64_t flags = 0;
  uint64_t dataOffset = 0;  // where its data starts in the log
  std::string mark;
};

uint64_t little64(const unsigned char* p) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) {
    value = (value << 8) | p[i];
  }
  return value;
}

[[noreturn]] void die(const char* what, const char* path) {
  std::fprintf(stderr, "replay_log: %s %s: %s\n", what, path,
               std::strerror(errno));
  std::exit(2);
}

bool readAt(int fd, void* buffer, size_t size, uint64_t offset) {
  char* out = static_cast<char*>(buffer);
  while (size > 0) {
    ssize_t got = pread(fd, out, size, static_cast<off_t>(offset));
    if (got <= 0) {
      if (got < 0 && errno == EINTR) {
        continue;
      }
      return false;
    }
    out += got;
    size -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

bool writeAt(int fd, const char* data, size_t size, uint64_t offset) {
  while (size > 0) {
    ssize_t put = pwrite(fd, data, size, static_cast<off_t>(offset));
    if (put <= 0) {
      if (put < 0 && errno == EINTR) {
        continue;
      }
      return false;
    }
    data += put;
    size -= static_cast<size_t>(put);
    offset += static_cast<uint64_t>(put);
  }
  return true;
}

// Every entry of the log, and its sector size.
std::vector<Entry> readLog(const char* path, uint64_t& sectorSize) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    die("cannot open", path);
  }
  unsigned char super[28];
  if (!readAt(fd, super, sizeof super, 0)) {
    die("cannot read the super block of", path);
  }
  if (little64(super) != kMagic) {
    std::fprintf(stderr, "replay_log: %s is not a log-writes log\n", path);
    std::exit(2);
  }
  uint64_t count = little64(super + 16);
  sectorSize = static_cast<uint64_t>(super[24]) | (uint64_t{super[25]} << 8) |
               (uint64_t{super[26]} << 16) | (uint64_t{super[27]} << 24);
  if (sectorSize < 512 || sectorSize > 65536) {
    std::fprintf(stderr, "replay_log: %s: sector size %" PRIu64 "\n", path,
                 sectorSize);
    std::exit(2);
  }
  std::vector<Entry> entries;
  std::vector<unsigned char> header(sectorSize);
  uint64_t position = sectorSize;
  for (uint64_t i = 0; i < count; ++i) {
    if (!readAt(fd, header.data(), header.size(), position)) {
      die("cannot read an entry of", path);
    }
    Entry entry;
    entry.sector = little64(header.data());
    entry.sectors = little64(header.data() + 8);
    entry.flags = little64(header.data() + 16);
    uint64_t dataLength = little64(header.data() + 24);
    position += sectorSize;
    if ((entry.flags & kMark) != 0) {
      size_t length = dataLength < sectorSize - 32 ? dataLength : 0;
      entry.mark.assign(reinterpret_cast<const char*>(header.data()) + 32,
                        length);
      entry.sectors = 0;
    } else if ((entry.flags & kDiscard) == 0) {
      entry.dataOffset = position;
      position += entry.sectors * sectorSize;
    }
    entries.push_back(entry);
  }
  close(fd);
  return entries;
}

std::string flagLetters(uint64_t flags) {
  std::string letters;
  const struct {
    uint64_t bit;
    char letter;
  } kLetters[] = {
      {kFlush, 'F'}, {kFua, 'U'}, {kDiscard, 'D'}, {kMark, 'M'}, {kMeta, 'm'}};
  for (const auto& known : kLetters) {
    if ((flags & known.bit) != 0) {
      letters += known.letter;
    }
  }
  return letters.empty() ? "-" : letters;
}

// The entry numbers SET names, in increasing order, each below `count`.
std::vector<uint64_t> parseSet(const char* text, uint64_t count) {
  std::vector<bool> chosen(count, false);
  std::string set = text;
  if (set != "-") {
    size_t start = 0;
    while (start <= set.size()) {
      size_t end = set.find(',', start);
      std::string item = set.substr(
          start, end == std::string::npos ? std::string::npos : end - start);
      char* rest = nullptr;
      uint64_t first = std::strtoull(item.c_str(), &rest, 10);
      uint64_t last = first + 1;
      if (*rest == '-') {
        last = std::strtoull(rest + 1, &rest, 10);
      }
      if (item.empty() || *rest != '\0' || last > count || first > last) {
        std::fprintf(stderr,
                     "replay_log: bad set item '%s' (%" PRIu64 " entries)\n",
                     item.c_str(), count);
        std::exit(2);
      }
      for (uint64_t i = first; i < last; ++i) {
        chosen[i] = true;
      }
      if (end == std::string::npos) {
        break;
      }
      start = end + 1;
    }
  }
  std::vector<uint64_t> out;
  for (uint64_t i = 0; i < count; ++i) {
    if (chosen[i]) {
      out.push_back(i);
    }
  }
  return out;
}

int apply(const char* logPath, const char* devicePath, const char* setText) {
  uint64_t sectorSize = 0;
  std::vector<Entry> entries = readLog(logPath, sectorSize);
  std::vector<uint64_t> set = parseSet(setText, entries.size());
  int log = open(logPath, O_RDONLY | O_CLOEXEC);
  int device = open(devicePath, O_WRONLY | O_CLOEXEC);
  if (log < 0) {
    die("cannot open", logPath);
  }
  if (device < 0) {
    die("cannot open", devicePath);
  }
  std::vector<char> data;
  for (uint64_t index : set) {
    const Entry& entry = entries[index];
    if ((entry.flags & (kMark | kDiscard)) != 0 || entry.sectors == 0) {
      continue;
    }
    data.assign(entry.sectors * sectorSize, '\0');
    if (!readAt(log, data.data(), data.size(), entry.dataOffset)) {
      die("cannot read the data of an entry of", logPath);
    }
    if (!writeAt(device, data.data(), data.size(), entry.sector * sectorSize)) {
      die("cannot write", devicePath);
    }
  }
  if (fsync(device) != 0) {
    die("cannot sync", devicePath);
  }
  close(device);
  close(log);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "list") == 0) {
    uint64_t sectorSize = 0;
    std::vector<Entry> entries = readLog(argv[2], sectorSize);
    for (size_t i = 0; i < entries.size(); ++i) {
      const Entry& entry = entries[i];
      std::printf("%zu %" PRIu64 " %" PRIu64 " %s%s%s\n", i, entry.sector,
                  entry.sectors, flagLetters(entry.flags).c_str(),
                  entry.mark.empty() ? "" : " ", entry.mark.c_str());
    }
    return 0;
  }
  if (argc == 5 && std::strcmp(argv[1], "apply") == 0) {
    return apply(argv[2], argv[3], argv[4]);
  }
  std::fprintf(stderr,
               "usage: replay_log list LOG\n"
               "       replay_log apply LOG DEVICE SET\n");
  return 2;
}
