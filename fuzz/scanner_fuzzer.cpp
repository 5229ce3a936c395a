// Feeds arbitrary bytes to the piece reader and the scanner as one record
// file, read in chunks of a size the input chooses, and checks what must
// hold for any file. The field parser and the piece reader are checked
// against their references, the paths this machine takes and the portable
// ones (those of machines without SSE2) alike.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/run.h"
#include "fuzz/portable_copy.h"
#include "records/event_line.h"
#include "records/file_table.h"
#include "records/piece_reader.h"
#include "records/scanner.h"
#include "tests/support/records_test_util.h"
#include "tests/support/test_util.h"

namespace {

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

// Piece sizes by the rule read byte by byte: at most 78 characters, a line
// end counting as one, CR LF being one line end.
std::vector<size_t> referencePieces(const std::string& bytes) {
  std::vector<size_t> sizes;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t characters = 0;
    size_t at = pos;
    while (at < bytes.size()) {
      if (bytes[at] == '\n' && characters < 78) {
        ++at;
        break;
      }
      if (bytes[at] == '\r' && at + 1 < bytes.size() && bytes[at + 1] == '\n' &&
          characters < 78) {
        at += 2;
        break;
      }
      if (characters == 78) {
        break;
      }
      ++characters;
      ++at;
    }
    sizes.push_back(at - pos);
    pos = at;
  }
  return sizes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t chunk = size > 0 ? data[0] % 97 + 1 : 1;
  std::string bytes(reinterpret_cast<const char*>(data), size);

  // The pieces put back together are the file, and none is too long.
  {
    MemorySource source(bytes, chunk);
    PieceReader reader(source);
    Piece piece;
    std::string joined;
    std::vector<size_t> expected = referencePieces(bytes);
    size_t index = 0;
    while (reader.next(piece)) {
      check(index < expected.size() && piece.size == expected[index++]);
      check(piece.size > 0 && piece.textLength() <= kMaxPieceLength);
      joined.append(piece.bytes, piece.size);
      // The fast paths for the recorder's layout, this machine's and the
      // portable one, agree with the rule.
      int32_t fast[5] = {}, portable[5] = {}, slow[5] = {};
      int converted = parseEventFields(piece.bytes, piece.contentSize, fast);
      check(converted ==
            parseEventFieldsGenerally(piece.bytes, piece.contentSize, slow));
      check(converted ==
            portableParseFields(piece.bytes, piece.contentSize, portable));
      for (int i = 0; i < converted; ++i) {
        check(fast[i] == slow[i] && portable[i] == slow[i]);
      }
    }
    check(reader.status().ok() && joined == bytes && index == expected.size());
    bool failed = true;
    check(portablePieceSizes(bytes, chunk, &failed) == expected && !failed);
  }

  // Passing the first pieces in blocks hands out the same bytes, and the
  // piece after them is the next one.
  {
    std::vector<size_t> expected = referencePieces(bytes);
    size_t skip = size > 1 ? data[1] * 7 % (expected.size() + 1) : 0;
    MemorySource source(bytes, chunk);
    PieceReader reader(source);
    std::string passed;
    check(passPieces(reader, static_cast<int64_t>(skip), passed) ==
          static_cast<int64_t>(skip));
    size_t bytesBefore = 0;
    for (size_t i = 0; i < skip; ++i) {
      bytesBefore += expected[i];
    }
    check(passed == bytes.substr(0, bytesBefore));
    Piece piece;
    check(reader.next(piece) == (skip < expected.size()));
    check(skip == expected.size() || piece.size == expected[skip]);
  }

  // The scanner's results stay consistent with the file.
  resetRunState();
  MemorySource source(bytes, chunk);
  scanRecordFile(source);
  const FileRecord& record = FileTable[0];
  int count = 0;
  for (const EventSpan* node = record.savePoints.head(); node != nullptr;
       node = node->next) {
    check(node->firstLine >= 1 && node->firstLine < node->lastLine);
    ++count;
  }
  check(count == record.savePoints.count());
  if (record.start.time >= 0 || record.start.time < -3) {
    check(record.start.firstLine >= 1 &&
          record.start.firstLine <= record.start.lastLine);
  }
  return 0;
}
