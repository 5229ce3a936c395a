// The fields of an event line: five hexadecimal numbers separated by white
// space, the rest of the line ignored.
#ifndef LOGWELD_RECORDS_EVENT_LINE_H_
#define LOGWELD_RECORDS_EVENT_LINE_H_

#include <cstddef>
#include <cstdint>

// Event codes with a role in recognising starts and saves. What the
// recorder means by the codes named by their number is not known here:
// their comments say only what they do in this program.
enum EventCode : int32_t {
  kCodeEscapeInventory = 0x000B,  // the line written after a restore
  kCode0050 = 0x0050,             // tolerated before a restore's closing step
  kCodeSaveOpen = 0x008C,
  kCodeFreshStart = 0x00C8,
  kCodeRestoreOpen = 0x00C9,
  // The steps of a restore or a save sequence; 00D2 also closes a restore.
  kCodeStepD2 = 0x00D2,
  kCodeStepD3 = 0x00D3,
  kCodeStepD4 = 0x00D4,
  kCodeStepD5 = 0x00D5,
  kCode0ADD = 0x0ADD,    // tolerated inside restore and save sequences
  kCodeMarker = 0x2224,  // the line written where a save was
  kCode3333 = 0x3333,    // silent at time 0
  // Silent at time 0 (not 666A) and seen by neither recogniser.
  kCode6665 = 0x6665,
  kCode6666 = 0x6666,
  kCode6667 = 0x6667,
  kCodeSaveClose = 0x6668,
  kCode6669 = 0x6669,
  kCode666A = 0x666A,
};

// True for the codes 00D2 to 00D5: the steps of a restore or a save
// sequence; a file whose start has one of them starts with a restore.
inline bool isRestoreStep(int32_t code) {
  return code >= kCodeStepD2 && code <= kCodeStepD5;
}

// Codes passed over without a word when their time is 0 (any other code
// but the starts and steps is then reported as illegal).
inline bool isSilentAtTimeZero(int32_t code) {
  switch (code) {
    case kCode3333:
    case kCodeEscapeInventory:
    case kCode6669:
    case kCode6665:
    case kCode6666:
    case kCode6667:
    case kCode0ADD:
      return true;
    default:
      return false;
  }
}

// Events that neither recogniser sees.
inline bool isUnseen(int32_t code) {
  switch (code) {
    case kCode6665:
    case kCode6666:
    case kCode6667:
    case kCode6669:
    case kCode666A:
      return true;
    default:
      return false;
  }
}

// What a seam writes and keeps, as text in the code column.
// The codes of the lines kept as they are in a restore region, and in a
// save region: the texts the keep test compares with columns 19 to 22.
inline constexpr const char* kRestoreKeepTexts[] = {"6665", "6666", "6667",
                                                    "6668", "6669", "0050"};
inline constexpr const char* kSaveKeepTexts[] = {"6668"};
// The marker that stands for a save: its code, written over the closing
// line's fourth field, and the tail written where its line end was.
inline constexpr char kMarkerCodeText[] = "2224";
inline constexpr char kMarkerTail[] = " Inserted to replace save/restore";
// The line written after a trimmed restore region, without its line end.
inline constexpr char kEscapeInventoryLine[] =
    "00000000 0000 0000 000b 00000000 Escape inventory";
static_assert(kCodeMarker == 0x2224, "kMarkerCodeText spells kCodeMarker");
static_assert(kCodeEscapeInventory == 0x000B,
              "kEscapeInventoryLine holds kCodeEscapeInventory");

// The recorder's own layout of an event line, which the writer relies on:
// five fields of fixed width, each followed by a space but the last.
//   columns 0-7 time, 9-12 second, 14-17 third, 19-22 code, 24-31 fifth
constexpr size_t kFieldColumns[5] = {0, 9, 14, 19, 24};
constexpr size_t kFieldWidths[5] = {8, 4, 4, 4, 8};
constexpr size_t kCodeField = 3;
constexpr size_t kCodeColumn = kFieldColumns[kCodeField];
constexpr size_t kCodeWidth = kFieldWidths[kCodeField];
// The columns after the first four fields, which hold a space.
constexpr size_t kSeparatorColumns[4] = {8, 13, 18, 23};
constexpr size_t kLayoutLength = 32;  // the five fields and separators

// Parses up to five fields as the format "%x %x %x %x %x" does on a C string
// and returns how many were converted (0 to 5). `text` need not be
// NUL-terminated; a NUL byte in it ends the parse as the end of the string
// would. A line in the recorder's layout takes a fast path first, checked
// against parseEventFieldsGenerally by the fuzzer: it leaves x0.32 of the
// time on make bench's 495 MB recording (doc/speed.md).
int parseEventFields(const char* text, size_t length, int32_t fields[5]);

// The fast path alone: true, with the five fields, for a line in the
// recorder's own layout, "tttttttt ssss hhhh cccc ffffffff" (columns 0-7,
// 9-12, 14-17, 19-22 and 24-31 hex digits, single spaces at 8, 13, 18 and
// 23, no hex digit at 32), for which the general rule gives exactly these
// fields; false for any other line.
bool parseFixedLayout(const char* text, size_t length, int32_t fields[5]);

// The same by the general rule alone, without the fast path for the
// recorder's layout.
int parseEventFieldsGenerally(const char* text, size_t length,
                              int32_t fields[5]);

#endif  // LOGWELD_RECORDS_EVENT_LINE_H_
