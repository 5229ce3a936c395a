/*
 * Builds the expected joined output by reading each file of FileTable from chainLength down to 0,
 * piece by piece. Each file except the last one read stops at its save point's last line with a
 * marker line. Within the cut span, and within the start span where trimming applies, pieces that
 * fail the keep test are prefixed with "##".
 */
#include "tests/reference_writer.h"

#include <memory>

#include "driver/paths.h"
#include "records/file_table.h"
#include "records/piece_reader.h"
#include "splice/seam_plan.h"

bool referenceJoin(std::string& out) {
  out.clear();
  for (int j = chainLength; j >= 0; --j) {
    const FileRecord& record = FileTable[j];
    std::unique_ptr<platform::InputFile> file = openInBase(record.name);
    if (!file) {
      return false;
    }
    PieceReader reader(*file);
    const bool hasCut = j >= 1;
    const EventSpan& cut = record.savePoints.at(record.linkIndex);
    const bool trim = j != chainLength && record.start.code >= 0xd2 &&
                      record.start.code <= 0xd5;
    Piece piece;
    for (int64_t k = 1;; ++k) {
      if (hasCut && k > cut.lastLine) {
        out += makeMarkerLine(piece);
        break;
      }
      if (!reader.next(piece)) {
        // Only the last file read may end before a cut. A read error fails the join either way.
        if (hasCut || reader.failed()) {
          return false;
        }
        break;
      }
      std::string bytes(piece.bytes, piece.size);
      if (trim && k >= record.start.firstLine && k <= record.start.lastLine) {
        if (passesKeepTest(piece, KeepSet::kRestore)) {
          out += bytes;
        } else {
          out += "##" + bytes;
          if (k == record.start.lastLine) {
            out += "00000000 0000 0000 000b 00000000 Escape inventory";
            out += piece.lineEndBytes();
          }
        }
      } else if (hasCut && k >= cut.firstLine) {
        out += passesKeepTest(piece, KeepSet::kSave) ? bytes : "##" + bytes;
      } else {
        out += bytes;
      }
    }
  }
  return true;
}
