#include "records/scanner.h"

#include <limits>

#include "records/event_line.h"
#include "records/scanned_file.h"
#include "report/report.h"

namespace {

// The states of the start recogniser, held in a start span's `time` until
// it holds the start time. The values are the ones the summary line shows
// for a start that never completed.
enum StartState : int32_t {
  kStartAwaitingEvent = -1,  // nothing seen yet, or a sequence broke off
  kStartAwaitingStep = -2,   // a restore opened (00C9): a step must follow
  kStartAwaitingClose = -3,  // a step seen: the closing 00D2 may follow
};

// The states of the save recogniser, held in the working save span's
// `time` while a save sequence is open.
enum SaveState : int32_t {
  kSaveAwaitingOpen = -1,        // waiting for a save to open (008C)
  kSaveAwaitingFirstStep = -2,   // opened: 00D2 or 00D3 must follow
  kSaveAwaitingSecondStep = -3,  // one step seen: 00D2 to 00D5 must follow
  kSaveAwaitingClose = -4,       // complete; a 6668 may still close it
};

void reportPiece(const char* format, const Piece& piece) {
  char text[kMaxPieceLength + 1];
  piece.copyString(text);
  report(format, text);
}

// One step of the start recogniser on an event (time t, code c, line n).
// The state is start.time (StartState) until it holds the start time.
void feedStartRecogniser(EventSpan& start, int32_t t, int32_t c, int32_t n) {
  switch (start.time) {
    case kStartAwaitingEvent:
      if (c == kCodeFreshStart) {
        start.time = t;
        start.code = c;
        start.firstLine = n;
        start.lastLine = n;
      } else if (c == kCodeRestoreOpen) {
        start.time = kStartAwaitingStep;
        start.code = c;
        start.firstLine = n;
      }
      break;
    case kStartAwaitingStep:
      if (c == kCodeRestoreOpen) {
        start.code = c;
        start.firstLine = n;
      } else if (isRestoreStep(c)) {
        start.time = kStartAwaitingClose;
        start.code = c;
      } else {
        start.time = kStartAwaitingEvent;
      }
      break;
    case kStartAwaitingClose:
      if (c == kCodeRestoreOpen) {
        start.time = kStartAwaitingStep;
        start.code = c;
        start.firstLine = n;
      } else if (c == kCodeStepD2) {
        start.time = t;
        start.lastLine = n;
      } else if (c != kCode0050 && c != kCode0ADD) {
        start.time = kStartAwaitingEvent;
      }
      break;
    default:
      break;  // the start is known
  }
}

// One step of the save recogniser. The state is working.time (SaveState);
// a completed save point is added to `savePoints`.
void feedSaveRecogniser(EventSpan& working, SavePointList& savePoints,
                        int32_t t, int32_t c, int32_t n) {
  switch (working.time) {
    case kSaveAwaitingOpen:
      if (c == kCodeSaveOpen) {
        working.time = kSaveAwaitingFirstStep;
        working.firstLine = n;
      }
      break;
    case kSaveAwaitingFirstStep:
      if (c == kCodeStepD2 || c == kCodeStepD3) {
        working.time = kSaveAwaitingSecondStep;
      } else if (c != kCode0ADD) {
        working.time = kSaveAwaitingOpen;
      }
      break;
    case kSaveAwaitingSecondStep:
      if (isRestoreStep(c)) {
        working.pendingTime = t;
        working.pendingLine = n;
        working.code = c;
        working.time = kSaveAwaitingClose;
      } else if (c != kCode0ADD) {
        working.time = kSaveAwaitingOpen;
      }
      break;
    case kSaveAwaitingClose:
      if (c == kCode0ADD) {
        break;
      }
      // The closing line is consumed either way.
      if (c == kCodeSaveClose) {
        working.time = t;
        working.lastLine = n;
      } else {
        working.time = working.pendingTime;
        working.lastLine = working.pendingLine;
      }
      savePoints.pushFront(working);
      working.time = kSaveAwaitingOpen;
      break;
    default:
      break;
  }
}

}  // namespace

bool readEvent(PieceReader& reader, int32_t& time, int32_t& second,
               int32_t& third, int32_t& code, int32_t& fifth,
               int64_t& lineCounter) {
  Piece piece;
  while (reader.next(piece)) {
    ++lineCounter;
    // A NUL byte ends the text as a C string holds it: a piece that starts
    // with one is empty. Parsing stops at a NUL by itself.
    char first = piece.textAt(0);
    if (first == '\0' || first == '#' || first == ' ') {
      continue;
    }
    int32_t fields[5];
    if (parseEventFields(piece.bytes, piece.contentSize, fields) < 5) {
      reportPiece("Illegal line encountered:\n%s\n", piece);
      continue;
    }
    time = fields[0];
    second = fields[1];
    third = fields[2];
    code = fields[3];
    fifth = fields[4];
    if (time != 0) {
      return true;
    }
    if (code == kCodeFreshStart || code == kCodeRestoreOpen ||
        isRestoreStep(code)) {
      return true;
    }
    if (!isSilentAtTimeZero(code)) {
      reportPiece("Illegal time = 0:\n%s\n", piece);
    }
  }
  return false;
}

bool scanRecordFile(platform::ByteSource& file) {
  return scanRecordFile(file, FileTable.add(fileCount));
}

bool scanRecordFile(platform::ByteSource& file, FileRecord& record) {
  // The start is recognised in a copy of its own, which the compiler can
  // keep in registers, and stored when the file has been read.
  EventSpan start = record.start;
  start.time = kStartAwaitingEvent;
  EventSpan working;
  working.time = kSaveAwaitingOpen;
  PieceReader reader(file);
  int64_t line = 0;
  int32_t t, second, third, c, fifth;
  while (readEvent(reader, t, second, third, c, fifth, line)) {
    // Line numbers are kept in 32 bits: events beyond that are not seen.
    if (isUnseen(c) || line > std::numeric_limits<int32_t>::max()) {
      continue;
    }
    int32_t n = static_cast<int32_t>(line);
    feedStartRecogniser(start, t, c, n);
    feedSaveRecogniser(working, record.savePoints, t, c, n);
  }
  if (!reader.status().ok()) {
    reportReadingError(record.name, reader.status().reason());
    return false;
  }
  record.start = start;
  if (working.time == kSaveAwaitingClose) {
    working.time = working.pendingTime;
    working.lastLine = working.pendingLine;
    record.savePoints.pushFront(working);
  }
  const EventSpan& last = record.savePoints.at(0);
  report("%s, type=%02x,start=%08x @ %d/%lld,type=%02x,end=%08x @ %d/%lld\n",
         record.name, static_cast<unsigned>(record.start.code),
         static_cast<unsigned>(record.start.time), record.start.firstLine,
         static_cast<long long>(record.start.lastLine) -
             record.start.firstLine + 1,
         static_cast<unsigned>(last.code), static_cast<unsigned>(last.time),
         last.firstLine,
         static_cast<long long>(last.lastLine) - last.firstLine + 1);
  return true;
}

Filing addRecordFile(const std::string& name, platform::InputFile& file) {
  FileRecord& record = FileTable.add(fileCount);
  if (!record.setName(name)) {
    return Filing::kNameTooLong;
  }
  if (!scanOpenFile(file, record)) {
    return Filing::kCannotRead;
  }
  ++fileCount;
  return Filing::kFiled;
}

bool scanOpenFile(platform::InputFile& file, FileRecord& record) {
  ScanRead read(file);
  if (!scanRecordFile(read, record)) {
    return false;
  }
  record.scanned = read.finish();
  return true;
}
