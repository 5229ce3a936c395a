// Compiled without SSE2 and with the parser's and the reader's names
// changed (Piece, PieceReader, parseEventFields... become Portable...), as
// are records/event_line.cpp and records/piece_reader.cpp beside it.
#include "fuzz/portable_copy.h"

#include "records/event_line.h"
#include "records/piece_reader.h"
#include "tests/support/test_util.h"

int portableParseFields(const char* text, size_t length, int32_t fields[5]) {
  return parseEventFields(text, length, fields);
}

std::vector<size_t> portablePieceSizes(const std::string& bytes, size_t chunk,
                                       bool* failed) {
  MemorySource source(bytes, chunk);
  PieceReader reader(source);
  Piece piece;
  std::vector<size_t> sizes;
  while (reader.next(piece)) {
    sizes.push_back(piece.size);
  }
  *failed = !reader.status().ok();
  return sizes;
}
