/*
 * Decides how each line of one chain file is treated at its seams, and builds the marker line that
 * goes in at the cut. forRecord derives a plan from a file record. lineAt places a 1-based line
 * number against the restore region and the cut. treatment then picks keep or comment-out by the
 * keep test, and plainThrough lets a caller jump over lines needing no check. Nothing here writes
 * bytes.
 */
#include "splice/seam_plan.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "records/event_line.h"

bool passesKeepTest(const Piece& piece, KeepSet set) {
  // The code field of the recorder's layout, with a space on either side.
  constexpr size_t kBefore = kCodeColumn - 1;
  // With the code in columns 19 to 22, kBefore is 18 and kAfter 23, so a piece must reach column
  // 23: "00000206 0000 0000 6668\n" ('\n' at 23) fails, the same with a space before the newline
  // passes.
  constexpr size_t kAfter = kCodeColumn + kCodeWidth;
  if (piece.stringLength() < kAfter + 1 || piece.textAt(0) == '#' ||
      piece.textAt(kBefore) != ' ' || piece.textAt(kAfter) != ' ') {
    return false;
  }
  const char* const* texts =
      set == KeepSet::kRestore ? kRestoreKeepTexts : kSaveKeepTexts;
  size_t count = set == KeepSet::kRestore
                     ? sizeof kRestoreKeepTexts / sizeof *kRestoreKeepTexts
                     : sizeof kSaveKeepTexts / sizeof *kSaveKeepTexts;
  for (size_t i = 0; i < count; ++i) {
    // A byte-exact compare, so letter case counts: "666A" matches no text.
    if (std::memcmp(piece.bytes + kCodeColumn, texts[i], kCodeWidth) == 0) {
      return true;
    }
  }
  return false;
}

std::string makeMarkerLine(const Piece& piece) {
  std::string line(piece.bytes, piece.contentSize);
  size_t pos = 0;
  // Each round skips a field's rest and the spaces after it, so leading spaces act as one gap: in
  // "  206   1 2 00d5 0" pos lands on the third field's "2", giving "  206   1 2224d5 0".
  for (int field = 0; field < 3; ++field) {
    while (pos < line.size() && line[pos] != ' ') {
      ++pos;
    }
    while (pos < line.size() && line[pos] == ' ') {
      ++pos;
    }
  }
  // Stops at the line's end: "206 1 2 d5" gets only "22".
  for (size_t i = 0; i < 4 && pos + i < line.size(); ++i) {
    line[pos + i] = kMarkerCodeText[i];
  }
  line += kMarkerTail;
  return line;
}

const char* lineEndBeforeInserted(const Piece& last, LineEnd fileEnd) {
  return last.end != LineEnd::kNone ? "" : lineEndBytes(fileEnd);
}

const char* insertedLineEnd(const Piece& last, LineEnd fileEnd) {
  return lineEndBytes(last.end != LineEnd::kNone ? last.end : fileEnd);
}

SeamPlan::Treatment SeamPlan::treatment(Line line, const Piece& piece) {
  switch (line) {
    case Line::kRestore:
      return passesKeepTest(piece, KeepSet::kRestore) ? Treatment::kKeep
                                                      : Treatment::kCommentOut;
    case Line::kLastRestore:
      return passesKeepTest(piece, KeepSet::kRestore)
                 ? Treatment::kKeep
                 : Treatment::kCommentOutThenEscape;
    case Line::kSave:
      return passesKeepTest(piece, KeepSet::kSave) ? Treatment::kKeep
                                                   : Treatment::kCommentOut;
    case Line::kPlain:
    case Line::kCutReached:  // never read: the file is left first
      break;
  }
  return Treatment::kKeep;
}

SeamPlan SeamPlan::forRecord(const FileRecord& record, bool earliest,
                             bool latest) {
  // Read even when `latest` leaves the cut unused; index 0 is the save point pushed last.
  const EventSpan& cut = record.savePoints.at(record.linkIndex);
  return SeamPlan(!earliest && isRestoreStep(record.start.code),
                  record.start.firstLine, record.start.lastLine, !latest,
                  cut.firstLine, cut.lastLine);
}

SeamPlan::SeamPlan(bool trim, int64_t restoreFirst, int64_t restoreLast,
                   bool cut, int64_t saveFirst, int64_t cutLast)
    : trim_(trim),
      restoreFirst_(restoreFirst),
      restoreLast_(restoreLast),
      cut_(cut),
      saveFirst_(saveFirst),
      cutLast_(cutLast) {}

SeamPlan::Line SeamPlan::lineAt(int64_t k) const {
  // Tested before the restore region, so a region cut short has no kLastRestore line.
  if (cut_ && k > cutLast_) {
    return Line::kCutReached;
  }
  // The restore region comes first where the two overlap.
  if (trim_ && k >= restoreFirst_ && k <= restoreLast_) {
    return k == restoreLast_ ? Line::kLastRestore : Line::kRestore;
  }
  if (cut_ && k >= saveFirst_) {
    return Line::kSave;
  }
  return Line::kPlain;
}

int64_t SeamPlan::plainThrough(int64_t k) const {
  int64_t through = kAllPlain;
  // A restore region already passed no longer bounds the run, but the save start always does: for
  // restore 2 to 4 and save from 6, k = 5 gives 5 and k = 7 gives 5, below k.
  if (trim_ && k <= restoreLast_) {
    through = std::min(through, restoreFirst_ - 1);
  }
  if (cut_) {
    through = std::min(through, saveFirst_ - 1);
  }
  return through;
}
