#include "report/shown.h"

#include <algorithm>

size_t utf8LengthOf(unsigned char lead) {
  return lead < 0x80                    ? 1
         : lead >= 0xc2 && lead <= 0xdf ? 2
         : lead >= 0xe0 && lead <= 0xef ? 3
         : lead >= 0xf0 && lead <= 0xf4 ? 4
                                        : 0;
}

size_t utf8SequenceAt(const unsigned char* text, size_t at, size_t length) {
  unsigned char lead = text[at];
  size_t size = utf8LengthOf(lead);
  if (size <= 1) {
    return size;
  }
  // The second byte's bounds: no overlong form, no surrogate, nothing past
  // U+10FFFF.
  unsigned char low = lead == 0xe0 ? 0xa0 : lead == 0xf0 ? 0x90 : 0x80;
  unsigned char high = lead == 0xed ? 0x9f : lead == 0xf4 ? 0x8f : 0xbf;
  if (length - at < size || text[at + 1] < low || text[at + 1] > high) {
    return 0;
  }
  for (size_t i = 2; i < size; ++i) {
    if (text[at + i] < 0x80 || text[at + i] > 0xbf) {
      return 0;
    }
  }
  return size;
}

uint32_t utf8CodePoint(const unsigned char* bytes, size_t size) {
  uint32_t c = size == 1 ? bytes[0] : bytes[0] & (0x7fu >> size);
  for (size_t i = 1; i < size; ++i) {
    c = (c << 6) | (bytes[i] & 0x3fu);
  }
  return c;
}

namespace {

void appendOctal(std::string& out, unsigned char byte) {
  out += '\\';
  out += static_cast<char>('0' + (byte >> 6));
  out += static_cast<char>('0' + ((byte >> 3) & 7));
  out += static_cast<char>('0' + (byte & 7));
}

// True for the UTF-8 of U+202A..U+202E and U+2066..U+2069 at `bytes`
// (three bytes, E2 80 AA..AE and E2 81 A6..A9), which reorder how the
// text around them is shown.
bool reordersText(const unsigned char* bytes) {
  return bytes[0] == 0xe2 &&
         ((bytes[1] == 0x80 && bytes[2] >= 0xaa && bytes[2] <= 0xae) ||
          (bytes[1] == 0x81 && bytes[2] >= 0xa6 && bytes[2] <= 0xa9));
}

}  // namespace

std::string shownOnTerminal(const char* text, size_t length, Shown kind) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  std::string shown;
  shown.reserve(length);
  for (size_t at = 0; at < length;) {
    size_t size = utf8SequenceAt(bytes, at, length);
    unsigned char first = bytes[at];
    bool kept = first == '\n' ? kind == Shown::kMessage || at + 1 == length
                              : first == '\t' && kind == Shown::kMessage;
    bool control = size == 1   ? (first < 0x20 && !kept) || first == 0x7f
                   : size == 2 ? first == 0xc2 && bytes[at + 1] < 0xa0
                               : size == 3 && reordersText(bytes + at);
    if (size == 0 || control) {
      // Each byte of it, or the one byte that starts no character.
      size_t count = size == 0 ? 1 : size;
      for (size_t i = 0; i < count; ++i) {
        appendOctal(shown, bytes[at + i]);
      }
      at += count;
      continue;
    }
    shown.append(text + at, size);
    at += size;
  }
  return shown;
}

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

int columnsTaken(const std::string& text) {
  int used = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t at = 0; at < text.size();) {
    // A byte that starts no character (none in a text made safe to show)
    // counts as one column of its own.
    size_t size = std::max<size_t>(utf8SequenceAt(bytes, at, text.size()), 1);
    used += columnsOf(utf8CodePoint(bytes + at, size));
    at += size;
  }
  return used;
}

std::string cutToColumns(const std::string& text, int columns) {
  if (columnsTaken(text) <= columns) {
    return text;
  }
  const char kEllipsis[] = "...";
  const int room = columns - static_cast<int>(sizeof kEllipsis - 1);
  if (room <= 0) {
    return std::string(static_cast<size_t>(std::max(columns, 0)), '.');
  }
  // The characters that fit the room before the ellipsis.
  size_t end = 0;
  int used = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  while (end < text.size()) {
    size_t size = std::max<size_t>(utf8SequenceAt(bytes, end, text.size()), 1);
    used += columnsOf(utf8CodePoint(bytes + end, size));
    if (used > room) {
      break;
    }
    end += size;
  }
  return text.substr(0, end) + kEllipsis;
}
