// Where the trace of a run goes: the one rule, in one place.
//
//   An installed program (platform::runsFrom: on Linux one that runs from
//   the bin folder it was installed into; on Windows one that runs from
//   the folder an installer of ours noted, or from under Program Files)
//   writes its trace in the user's own folder
//   (platform::userTraceDirectory), or nowhere where there is none.
//   Any other program writes it beside itself, in the folder the system
//   says it is in, however it was called (platform::ownProgramPath; the
//   path it was called by only where the system cannot say or names
//   something other than the program file, a bare name as found through
//   PATH, links resolved; platform::calledProgramPath). Where a bare name
//   leads to no program file on PATH, where the program is cannot be
//   known: the user's own folder. Where the trace
//   there cannot be this user's (the
//   folder or the file refuses it: a read-only share, no permission,
//   another user's trace left by a run as root), it goes in the user's own
//   folder instead, and what is beside the program stays as it is.
//   Something there that is no plain file (a link, a folder, a FIFO)
//   means a run without a trace, as does a trace that cannot be opened
//   anywhere: the run always goes on.
#ifndef LOGWELD_DRIVER_TRACE_PLACE_H_
#define LOGWELD_DRIVER_TRACE_PLACE_H_

#include <string>

// Opens the trace (traceFile, report/report.h) by the rule above for the
// program called as `programPath` (empty where the program's path is not
// known: the current folder, as for a bare name). Leaves baseDirectory
// holding the program's folder where that was looked at.
void openRunTrace(std::string programPath);

// Opens the trace in the user's own folder, for a program whose place
// cannot be known; a run without a trace where there is none.
void openUsersRunTrace();

#endif  // LOGWELD_DRIVER_TRACE_PLACE_H_
