// Writes the chain, earliest file first, into "Playfile.log".
#ifndef LOGWELD_SPLICE_WRITER_H_
#define LOGWELD_SPLICE_WRITER_H_

#include <string>

// The output's name, in baseDirectory.
extern const char kPlayfileName[];

// Reports that the output cannot be made, or its name is taken, and why.
void reportCannotOpenOutput(const std::string& reason);

// Writes records chainLength down to 0 joined at their save points into
// "Playfile.log" in baseDirectory. The result appears under that name only
// once it is complete, synced and closed, and never replaces an existing
// file. On failure reports the reason, leaves no file of its own behind and
// returns false.
bool writePlayfile();

#endif  // LOGWELD_SPLICE_WRITER_H_
