// A record file as the scan read it: which file it was, how many bytes the
// scan read, its modification time, and a hash of exactly those bytes. The
// writer joins a file only while it still holds those bytes, proven by the
// bytes themselves and not only by what the file system says of the file.
//
// Calling sequence:
//
//   scanning:  ScanRead read(file);            // a ByteSource
//              ...scan, reading through `read`...
//              record.scanned = read.finish();
//
//   copying:   CopyRead read(file, record.scanned, latest);
//              if (!read.begin().ok()) { ...not the file scanned... }
//              ...copy, reading through `read`: only the scanned bytes...
//              if (!read.confirm().ok()) { ...other bytes than scanned... }
//
// begin() is the cheap refusal, before a byte is copied: an earlier file of
// the chain must be the same file with the same size and time; the latest
// one (record 0), which the recorder may still be writing, the same file
// and no shorter. confirm() is the proof: it reads what the copy left of
// the scanned bytes and compares the hash of all of them with the scan's.
//
// The hash is XXH3 (64 bits) from the xxHash library, compiled in.
#ifndef LOGWELD_RECORDS_SCANNED_FILE_H_
#define LOGWELD_RECORDS_SCANNED_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/platform.h"

// What the scan read of a file. Only a record made by scanning a file has
// it (identity.known); the writer refuses any other, as its identity names
// no file.
struct ScannedFile {
  platform::FileIdentity identity;  // `size` is the number of bytes read
  uint64_t hash = 0;                // XXH3-64 of those bytes
};

// A running XXH3-64 hash of bytes given in order.
class ByteHash {
 public:
  ByteHash();
  ~ByteHash();
  ByteHash(const ByteHash&) = delete;
  ByteHash& operator=(const ByteHash&) = delete;

  void add(const char* data, size_t size);
  // The hash of every byte added so far.
  uint64_t digest() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Reads a file for the scan, counting and hashing every byte it delivers.
class ScanRead : public platform::ByteSource {
 public:
  // Notes which file this is, as it was when opened.
  explicit ScanRead(platform::InputFile& file);
  // Reads as the file does; a file that ends before the size it had when
  // opened is a reading error ("the read ended early: N bytes of M").
  platform::Status read(char* buffer, size_t size, size_t& got) override;
  // The file as scanned: its identity with the number of bytes read, and
  // their hash.
  ScannedFile finish() const;

 private:
  platform::InputFile& file_;
  platform::FileIdentity identity_;
  uint64_t count_ = 0;
  ByteHash hash_;
};

// Reads a file for copying: at most the bytes that were scanned, hashing
// them as they are delivered.
class CopyRead : public platform::ByteSource {
 public:
  // `latest`: the file is record 0, which may have grown since its scan.
  CopyRead(platform::InputFile& file, const ScannedFile& scanned, bool latest)
      : file_(file), scanned_(scanned), latest_(latest) {}
  // Done when the file is still the one scanned, as its identity, size and
  // time tell; else a reading error, or kChangedSinceRead.
  platform::Status begin();
  // Delivers the scanned bytes, then the end of the file.
  platform::Status read(char* buffer, size_t size, size_t& got) override;
  // Reads whatever of the scanned bytes has not been delivered yet; done
  // when every one of them is there and they are the bytes the scan read,
  // else a reading error, or kChangedSinceRead.
  platform::Status confirm();

 private:
  platform::InputFile& file_;
  const ScannedFile& scanned_;
  bool latest_;
  uint64_t delivered_ = 0;
  ByteHash hash_;
};

// The reason a copy gives for a file that is not as scanned.
extern const char kChangedSinceRead[];

#endif  // LOGWELD_RECORDS_SCANNED_FILE_H_
