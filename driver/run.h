// The program's run sequence, from start-up to one of its two endings.
#ifndef LOGWELD_DRIVER_RUN_H_
#define LOGWELD_DRIVER_RUN_H_

#include <string>

// Runs the whole program on its command line; returns the exit code: 0
// after success, 1 after a failure, which has been reported. `ownPath` is
// the program's own path as the system tells it (platform::ownProgramPath,
// which main() asks), where the trace goes beside it; argument 0 where it
// is empty (tests, which name their program by it).
int runLogweld(int argc, char** argv, const std::string& ownPath = "");

// Puts the whole run state back as it is before a run: the file table and
// its counters, and the base directory. Every run starts so; tests,
// fuzzers and benchmarks that run parts of a run call it between them.
void resetRunState();

#endif  // LOGWELD_DRIVER_RUN_H_
