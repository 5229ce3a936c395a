#include "splice/writer.h"

#include <cstring>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "records/event_line.h"
#include "records/file_table.h"
#include "records/scanned_file.h"
#include "report/paths.h"
#include "report/progress.h"
#include "report/report.h"
#include "splice/seam_plan.h"
#include "splice/temp_file.h"
#include "splice/write_behind.h"

const char kPlayfileName[] = "Playfile.log";

void reportCannotOpenOutput(const std::string& reason) {
  report("Cannot open '%s' for writing.\n", kPlayfileName);
  reportReason(reason);
}

namespace {

// Writing the output, or giving it its name, failed.
void reportCannotWrite(const std::string& reason) {
  report("Cannot write '%s'.\n", kPlayfileName);
  reportReason(reason);
}

void putCommentedOut(WriteBehind& out, const Piece& piece) {
  out.put("##", 2);
  out.put(piece.bytes, piece.size);
}

enum class FileResult { kCopied, kWriteFailed, kCannotOpen, kCannotRead };

// Copies what is left of a file unchanged.
FileResult copyRest(PieceReader& reader, WriteBehind& out) {
  const char* data;
  size_t size;
  while (out.ok() && reader.nextBlock(data, size)) {
    out.put(data, size);
  }
  if (!out.ok()) {
    return FileResult::kWriteFailed;
  }
  return !reader.status().ok() ? FileResult::kCannotRead : FileResult::kCopied;
}

// Writes one piece as the plan says. True when the escape line is to
// follow its line.
bool treatLine(SeamPlan::Line line, const Piece& piece, WriteBehind& out) {
  switch (SeamPlan::treatment(line, piece)) {
    case SeamPlan::Treatment::kKeep:
      out.put(piece.bytes, piece.size);
      return false;
    case SeamPlan::Treatment::kCommentOut:
      putCommentedOut(out, piece);
      return false;
    case SeamPlan::Treatment::kCommentOutThenEscape:
      putCommentedOut(out, piece);
      return true;
  }
  return false;
}

// Puts `inserted` on a line of its own after the line that `piece`, line
// `k`, closes a region with: first the further pieces of that line that go
// with it as they stand (SeamPlan::takesRestOfLine), then the inserted line
// and its line end (see insertedLineEnd). Leaves `piece` and `k` at the
// last piece written; false when reading failed.
bool putInsertedLine(const SeamPlan& plan, PieceReader& reader, Piece& piece,
                     int64_t& k, LineEnd fileEnd, const std::string& inserted,
                     WriteBehind& out) {
  while (piece.end == LineEnd::kNone && plan.takesRestOfLine(k + 1)) {
    Piece rest;
    if (!reader.next(rest)) {
      if (!reader.status().ok()) {
        return false;
      }
      break;
    }
    out.put(rest.bytes, rest.size);
    piece = rest;
    ++k;
  }
  const char* before = lineEndBeforeInserted(piece, fileEnd);
  out.put(before, std::strlen(before));
  out.put(inserted);
  const char* end = insertedLineEnd(piece, fileEnd);
  out.put(end, std::strlen(end));
  return true;
}

// Copies one record of the chain, rewriting its restore region and its
// save region as its SeamPlan says. Stops early once a write has failed.
FileResult copyLines(const FileRecord& record, int j, PieceReader& reader,
                     WriteBehind& out) {
  const SeamPlan plan = SeamPlan::forRecord(record, j == chainLength, j == 0);
  // The end of the file, or a reading error. The scan saw the cut in the
  // bytes it read, which are the only ones read here: a file that ends
  // before its cut now has fewer of them, and confirm() refuses it.
  auto endedEarly = [&] {
    return !reader.status().ok() ? FileResult::kCannotRead
                                 : FileResult::kCopied;
  };
  Piece piece;
  // The line end of the file's lines read last, for a line end put in
  // before an inserted line. The seam's own lines are enough to tell it:
  // the piece before an inserted line ends a region of three lines or
  // more, whose first line ends before that piece starts.
  LineEnd fileEnd = LineEnd::kLf;
  for (int64_t k = 1;; ++k) {
    // Pass the plain lines, in blocks...
    int64_t plainThrough = plan.plainThrough(k);
    if (plainThrough == SeamPlan::kAllPlain) {
      return copyRest(reader, out);
    }
    if (k <= plainThrough) {
      int64_t wanted = plainThrough - k + 1;
      int64_t passed = passPieces(
          reader, wanted,
          [&out](const char* data, size_t size) { out.put(data, size); });
      if (!out.ok()) {
        return FileResult::kWriteFailed;
      }
      if (passed < wanted) {
        return endedEarly();
      }
      k += passed;
    }
    // ...then treat one line.
    SeamPlan::Line line = plan.lineAt(k);
    if (line == SeamPlan::Line::kCutReached) {
      int64_t last = k - 1;
      if (!putInsertedLine(plan, reader, piece, last, fileEnd,
                           makeMarkerLine(piece), out)) {
        return FileResult::kCannotRead;
      }
      return out.ok() ? FileResult::kCopied : FileResult::kWriteFailed;
    }
    if (!reader.next(piece)) {
      return endedEarly();
    }
    if (treatLine(line, piece, out) &&
        !putInsertedLine(plan, reader, piece, k, fileEnd, kEscapeInventoryLine,
                         out)) {
      return FileResult::kCannotRead;
    }
    if (piece.end != LineEnd::kNone) {
      fileEnd = piece.end;
    }
    if (!out.ok()) {
      return FileResult::kWriteFailed;
    }
  }
}

// Copies one record of the chain: only while the file is still the one
// scanned, only the bytes that were scanned (what the recorder adds to the
// latest file meanwhile is not part of the analysed join), and copied only
// once those bytes are proven to be the ones the scan read. Where it
// cannot open or read the file, `why` is the failing call's own status.
FileResult copyChainFile(int j, WriteBehind& out, platform::Status& why) {
  const FileRecord& record = FileTable[j];
  std::unique_ptr<platform::InputFile> file = openInBase(record.name, why);
  if (!file) {
    return FileResult::kCannotOpen;
  }
  CopyRead scannedBytes(*file, record.scanned, j == 0);
  why = scannedBytes.begin();
  if (!why.ok()) {
    return FileResult::kCannotRead;
  }
  PieceReader reader(scannedBytes);
  FileResult result = copyLines(record, j, reader, out);
  if (result == FileResult::kCannotRead) {
    why = reader.status();
  } else if (result == FileResult::kCopied) {
    why = scannedBytes.confirm();
    if (!why.ok()) {
      result = FileResult::kCannotRead;
    }
  }
  return result;
}

// Writes the whole chain into `file`; false when it failed, reported.
bool writeChain(platform::OutputFile& file) {
  uint64_t total = 0;
  for (int j = chainLength; j >= 0; --j) {
    total += FileTable[j].scanned.identity.size;
  }
  Progress progress(std::string("Writing ") + kPlayfileName, total);
  WriteBehind out(file);
  for (int j = chainLength; j >= 0 && out.ok(); --j) {
    platform::Status why;
    FileResult result = copyChainFile(j, out, why);
    if (result != FileResult::kCannotOpen &&
        result != FileResult::kCannotRead) {
      continue;
    }
    // A write that failed before this stopped the copying: it is the one
    // reported.
    if (out.settle()) {
      if (result == FileResult::kCannotOpen) {
        report("Cannot open %s\n", FileTable[j].name);
        reportReason(why.reason());
      } else {
        reportReadingError(FileTable[j].name, why.reason());
      }
      return false;
    }
  }
  if (!out.settle()) {
    reportCannotWrite(out.status().reason());
    return false;
  }
  return true;
}

}  // namespace

bool openPlayfile(TempFile& temp) {
  if (!temp.create(kPlayfileName)) {
    reportCannotOpenOutput(temp.status().reason());
    return false;
  }
  return true;
}

bool writePlayfile() {
  TempFile temp;
  return openPlayfile(temp) && writePlayfile(temp);
}

bool writePlayfile(TempFile& temp) {
  if (!writeChain(temp.file())) {
    return false;
  }
  switch (temp.commit()) {
    case TempFile::Commit::kDone:
      return true;
    case TempFile::Commit::kNameTaken:
      reportCannotOpenOutput(temp.status().reason());
      return false;
    case TempFile::Commit::kFailed:
      break;
  }
  reportCannotWrite(temp.status().reason());
  return false;
}
