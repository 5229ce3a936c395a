// The whole seam rule for one file of the chain: which of its lines are
// copied as they are, which lie in its restore or save region, what becomes
// of each line there (kept, commented out, followed by the escape line),
// where the file is cut and the marker line that stands for the save.
// Pure: it says what to do, the writer moves the bytes.
#ifndef LOGWELD_SPLICE_SEAM_PLAN_H_
#define LOGWELD_SPLICE_SEAM_PLAN_H_

#include <cstdint>
#include <limits>
#include <string>

#include "records/file_table.h"
#include "records/piece_reader.h"

class SeamPlan {
 public:
  // How line k (1-based, as the piece reader counts) is treated.
  enum class Line {
    kPlain,        // copied unchanged
    kRestore,      // restore region: kept if it passes the restore keep
                   // test, else commented out
    kLastRestore,  // the restore region's last line: as kRestore, and when
                   // commented out followed by the escape line
    kSave,         // save region: kept if it passes the save keep test
                   // (6668), else commented out
    kCutReached,   // past the cut: the marker line is written, built from
                   // the line before, and the file is left
  };

  // plainThrough's answer when no line from k on is rewritten.
  static constexpr int64_t kAllPlain = std::numeric_limits<int64_t>::max();

  // The plan for a chain file: `earliest` keeps its start as it is (no
  // restore trim); `latest` has no cut. Otherwise a file that starts with
  // a restore has its restore region trimmed, and a file with a successor
  // is cut after the save point linkIndex names.
  static SeamPlan forRecord(const FileRecord& record, bool earliest,
                            bool latest);
  // A plan from its regions directly: the restore region [restoreFirst,
  // restoreLast] when `trim`; the save region from saveFirst and the cut
  // after cutLast when `cut`.
  SeamPlan(bool trim, int64_t restoreFirst, int64_t restoreLast, bool cut,
           int64_t saveFirst, int64_t cutLast);

  // What becomes of a piece on a line of the given kind.
  enum class Treatment {
    kKeep,                 // written as it is
    kCommentOut,           // written with "##" in front
    kCommentOutThenEscape  // commented out, then the escape line
  };
  // The treatment of `piece` on a `line` (kPlain: kept; kCutReached is
  // never read).
  static Treatment treatment(Line line, const Piece& piece);

  Line lineAt(int64_t k) const;
  // Whether line k, a further piece of the line that closes a region (the
  // restore region's last line, the save's closing line), goes with it as
  // it stands, before the line inserted after it: where it is plain, or
  // past the cut. Elsewhere the closing line is ended where it is cut.
  bool takesRestOfLine(int64_t k) const {
    Line line = lineAt(k);
    return line == Line::kPlain || line == Line::kCutReached;
  }
  // The last line, from k on, up to which every line is kPlain: k - 1 or
  // less when line k is not, kAllPlain when no line from k on is rewritten.
  int64_t plainThrough(int64_t k) const;

 private:
  bool trim_;
  int64_t restoreFirst_;
  int64_t restoreLast_;
  bool cut_;
  int64_t saveFirst_;
  int64_t cutLast_;
};

// The sets of codes that the keep test accepts.
enum class KeepSet { kRestore, kSave };

// True when the piece is an event line in the recorder's layout whose code,
// columns 19 to 22, is one of the set's texts.
bool passesKeepTest(const Piece& piece, KeepSet set);

// The marker line that stands for a save, built from the piece that closed
// it: its fourth field overwritten with "2224" and " Inserted to replace
// save/restore" in place of its line end. Without a line end: the one it
// ends with is insertedLineEnd's.
std::string makeMarkerLine(const Piece& piece);

// A line inserted after a region (the marker, the escape line) follows the
// whole line that closed the region, `last` being its last piece written,
// and starts a line of its own. `fileEnd` is the last line end read from
// the file before `last` (CR LF, or LF, as also where none was read).
//
// What is written between `last` and the inserted line: nothing when
// `last` ends its line; else (the file ends there) a line end in the
// file's own style.
const char* lineEndBeforeInserted(const Piece& last, LineEnd fileEnd);
// The line end the inserted line ends with: as the line before it ends,
// in the file's own style where that line has none.
const char* insertedLineEnd(const Piece& last, LineEnd fileEnd);

#endif  // LOGWELD_SPLICE_SEAM_PLAN_H_
