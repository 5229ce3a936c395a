// Compiled without SSE2 and with the parser's and the reader's names
// changed (Piece, PieceReader, parseEventFields... become Portable...), as
// are records/event_line.cpp and records/piece_reader.cpp beside it.
#include "fuzz/portable_copy.h"

#include <algorithm>
#include <cstring>

#include "platform/platform.h"
#include "records/event_line.h"
#include "records/piece_reader.h"

namespace {

// A string's bytes, at most `chunk` at a time.
class StringSource : public platform::ByteSource {
 public:
  StringSource(const std::string& data, size_t chunk)
      : data_(data), chunk_(chunk) {}
  long read(char* buffer, size_t size) override {
    size_t n = std::min({size, chunk_, data_.size() - pos_});
    std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    return static_cast<long>(n);
  }

 private:
  const std::string& data_;
  size_t chunk_;
  size_t pos_ = 0;
};

}  // namespace

int portableParseFields(const char* text, size_t length, int32_t fields[5]) {
  return parseEventFields(text, length, fields);
}

std::vector<size_t> portablePieceSizes(const std::string& bytes, size_t chunk,
                                       bool* failed) {
  StringSource source(bytes, chunk);
  PieceReader reader(source);
  Piece piece;
  std::vector<size_t> sizes;
  while (reader.next(piece)) {
    sizes.push_back(piece.size);
  }
  *failed = reader.failed();
  return sizes;
}
