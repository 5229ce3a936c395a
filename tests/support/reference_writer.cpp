#include "tests/support/reference_writer.h"

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>

#include "records/file_table.h"
#include "records/piece_reader.h"
#include "report/paths.h"

// Everything of the seam rule is spelt out here again, from the rule's own
// words, and shares nothing with splice/seam_plan: a fault in the writer's
// rule then shows as a difference, not as the same fault on both sides.
namespace {

// The piece as text mode gives it, as a C string holds it: its characters
// up to a NUL byte, "\n" for its line end.
std::string textOf(const Piece& piece) {
  std::string text(piece.bytes, piece.contentSize);
  if (piece.end != LineEnd::kNone) {
    text += '\n';
  }
  return text.substr(0, text.find('\0'));
}

// The keep test: at least 24 characters, newline included; column 0 not
// '#'; a space in columns 18 and 23; columns 19 to 22 one of `codes`.
bool kept(const Piece& piece, std::initializer_list<const char*> codes) {
  std::string text = textOf(piece);
  if (text.size() < 24 || text[0] == '#' || text[18] != ' ' ||
      text[23] != ' ') {
    return false;
  }
  for (const char* code : codes) {
    if (text.compare(19, 4, code) == 0) {
      return true;
    }
  }
  return false;
}

bool keptInRestore(const Piece& piece) {
  return kept(piece, {"6665", "6666", "6667", "6668", "6669", "0050"});
}

bool keptInSave(const Piece& piece) {
  return kept(piece, {"6668"});
}

std::string lineEndOf(const Piece& piece) {
  return piece.end == LineEnd::kCrLf ? "\r\n" : "\n";
}

// The marker: the fourth space-separated field of the piece overwritten
// with "2224" (within the piece), then " Inserted to replace save/restore"
// where its line end was; its own line end is added where it is written.
std::string marker(const Piece& piece) {
  std::string line(piece.bytes, piece.contentSize);
  size_t at = 0;
  for (int field = 1; field <= 3; ++field) {
    at = line.find(' ', at);
    at =
        at == std::string::npos ? line.size() : line.find_first_not_of(' ', at);
    if (at == std::string::npos) {
      at = line.size();
    }
  }
  line.replace(at, std::min<size_t>(4, line.size() - at),
               std::string("2224").substr(0, line.size() - at));
  return line + " Inserted to replace save/restore";
}

}  // namespace

bool referenceJoin(std::string& out) {
  out.clear();
  for (int j = chainLength; j >= 0; --j) {
    const FileRecord& record = FileTable[j];
    platform::Status opened;
    std::unique_ptr<platform::InputFile> file = openInBase(record.name, opened);
    if (!file) {
      return false;
    }
    PieceReader reader(*file);
    const bool hasCut = j >= 1;
    const EventSpan& cut = record.savePoints.at(record.linkIndex);
    const bool trim = j != chainLength && record.start.code >= 0xd2 &&
                      record.start.code <= 0xd5;
    auto inRestore = [&](int64_t k) {
      return trim && k >= record.start.firstLine && k <= record.start.lastLine;
    };
    auto inSave = [&](int64_t k) {
      return hasCut && k >= cut.firstLine && k <= cut.lastLine;
    };
    // The last line end read from the file (LF where none was).
    std::string fileEnd = "\n";
    Piece piece;
    // An inserted line follows the whole line before it: the further
    // pieces of that line go with it as they are (past the cut always;
    // before it, unless one of them lies in a region itself). It starts a
    // line of its own (after a line end in the file's style where the
    // line has none) and ends as that line ends (in the file's style where
    // it has none).
    auto insertAfterLine = [&](int64_t& k, const std::string& inserted) {
      Piece rest;
      while (piece.end == LineEnd::kNone &&
             ((hasCut && k + 1 > cut.lastLine) ||
              (!inRestore(k + 1) && !inSave(k + 1))) &&
             reader.next(rest)) {
        piece = rest;
        out += std::string(piece.bytes, piece.size);
        ++k;
      }
      if (!reader.status().ok()) {
        return false;
      }
      std::string end =
          piece.end == LineEnd::kNone ? fileEnd : lineEndOf(piece);
      out += (piece.end == LineEnd::kNone ? fileEnd : std::string()) +
             inserted + end;
      return true;
    };
    for (int64_t k = 1;; ++k) {
      if (hasCut && k > cut.lastLine) {
        int64_t last = k - 1;
        if (!insertAfterLine(last, marker(piece))) {
          return false;
        }
        break;
      }
      if (!reader.next(piece)) {
        if (hasCut || !reader.status().ok()) {
          return false;
        }
        break;
      }
      std::string bytes(piece.bytes, piece.size);
      if (inRestore(k)) {
        if (keptInRestore(piece)) {
          out += bytes;
        } else {
          out += "##" + bytes;
          if (k == record.start.lastLine &&
              !insertAfterLine(
                  k, "00000000 0000 0000 000b 00000000 Escape inventory")) {
            return false;
          }
        }
      } else if (hasCut && k >= cut.firstLine) {
        out += keptInSave(piece) ? bytes : "##" + bytes;
      } else {
        out += bytes;
      }
      if (piece.end != LineEnd::kNone) {
        fileEnd = lineEndOf(piece);
      }
    }
  }
  return true;
}
