// Writes the chain, earliest file first, into "Playfile.log".
#ifndef LOGWELD_SPLICE_WRITER_H_
#define LOGWELD_SPLICE_WRITER_H_

#include <string>

#include "splice/temp_file.h"

// The output's name, in baseDirectory.
extern const char kPlayfileName[];

// Reports that the output cannot be made, or its name is taken, and why.
void reportCannotOpenOutput(const std::string& reason);

// Makes the temporary file that "Playfile.log" is written into, in
// baseDirectory: before the search, so that a folder where nothing can be
// made (a write-protected card, a read-only share) is known at once. On
// failure reports it ("Cannot open 'Playfile.log' for writing." and why)
// and returns false; nothing is left behind either way once `temp` goes
// uncommitted.
bool openPlayfile(TempFile& temp);

// Writes records chainLength down to 0 joined at their save points into
// `temp`, opened by openPlayfile, and gives it the name "Playfile.log". The
// result appears under that name only once it is complete, synced and
// closed, and never replaces an existing file. On failure reports the
// reason, leaves no file of its own behind and returns false.
bool writePlayfile(TempFile& temp);

// Both, one after the other.
bool writePlayfile();

#endif  // LOGWELD_SPLICE_WRITER_H_
