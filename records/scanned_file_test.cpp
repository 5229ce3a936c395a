#include "records/scanned_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace {

uint64_t hashInPieces(const std::string& bytes, size_t piece) {
  ByteHash hash;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    hash.add(bytes.data() + at, std::min(piece, bytes.size() - at));
  }
  return hash.digest();
}

// XXH3-64 as xxHash defines it, and the same hash however the bytes are
// handed over: the scan and the copy read a file in different pieces.
TEST(ByteHash, IsXxh3WhateverThePieces) {
  EXPECT_EQ(0x2D06800538D394C2u, ByteHash().digest());  // no bytes
  std::mt19937 random(7);
  for (size_t length : {1, 63, 64, 65, 240, 241, 1024, 1025, 100000}) {
    std::string bytes(length, '\0');
    for (char& c : bytes) {
      c = static_cast<char>(random());
    }
    uint64_t whole = hashInPieces(bytes, length);
    for (size_t piece : {1, 7, 64, 1000}) {
      SCOPED_TRACE(::testing::Message()
                   << length << " bytes in pieces of " << piece);
      EXPECT_EQ(whole, hashInPieces(bytes, piece));
    }
    bytes[length / 2] ^= 1;
    EXPECT_NE(whole, hashInPieces(bytes, length));
  }
}

}  // namespace
