// What a terminal or console is shown of a message, and the one reading of
// UTF-8 that it, the report's cut and the progress line's widths share.
#ifndef LOGWELD_REPORT_SHOWN_H_
#define LOGWELD_REPORT_SHOWN_H_

#include <cstddef>
#include <cstdint>
#include <string>

// The number of bytes a UTF-8 sequence that starts with `lead` takes: 1 for
// ASCII, 2 to 4 for a lead byte, 0 for a byte that starts none (a
// continuation byte, C0, C1, F5 to FF).
size_t utf8LengthOf(unsigned char lead);
// The length of the valid UTF-8 sequence at text[at] (1 for ASCII), or 0
// where none starts there: a stray continuation byte, an overlong form, a
// surrogate, a value past U+10FFFF or a sequence cut short.
size_t utf8SequenceAt(const unsigned char* text, size_t at, size_t length);
// The code point of the valid sequence of `size` bytes at `bytes`.
uint32_t utf8CodePoint(const unsigned char* bytes, size_t size);

// What text is in a message: the message's own (its format), or what it
// reports (a name, a line of a recording).
enum class Shown {
  kMessage,  // newlines and tabs stay: they are the message's own
  kReported  // every control character is escaped, newlines and tabs too,
             // but one newline that ends it (a line read with its end)
};
// The one rule for what a terminal or console is shown: every byte of a
// control character (C0, DEL, C1; newline and tab as `kind` says), of a
// character that reorders how text is shown (the bidirectional embeddings,
// overrides and isolates, U+202A to U+202E and U+2066 to U+2069), and
// every byte that is not part of valid UTF-8 becomes a backslash and three
// octal digits (ESC is "\033"), as ls and git quote names; everything else
// stays. The trace and redirected streams get the text as it is.
std::string shownOnTerminal(const char* text, size_t length,
                            Shown kind = Shown::kMessage);

// The columns a character takes on a terminal: 2 for the wide ones (East
// Asian Width W and F, and emoji shown as such, by the Unicode Character
// Database: report/wide_characters.inc), else 1. Counting a mark that
// takes none as 1 only makes a line shorter than the room, never longer.
int columnsOf(uint32_t c);

// The columns `text` (valid UTF-8) takes on a terminal, each character
// counted as columnsOf says (a byte that starts no character as one).
int columnsTaken(const std::string& text);

// `text` (valid UTF-8) cut to take at most `columns` columns on a terminal,
// a wide character counting two: as it is where it fits, else what fits
// followed by "...".
std::string cutToColumns(const std::string& text, int columns);

#endif  // LOGWELD_REPORT_SHOWN_H_
