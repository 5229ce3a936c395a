// A simulated system for tests: the same table of system calls as the
// platform's (platform::SystemCalls), over a file tree held in memory, that
// can play the quirks real file systems have. Installed, it takes the place
// of every entry of platform::systemCalls; a test can wrap it further, as
// the failure sweep does with the real one.
//
//   SimulatedSystem sim(scratch.path());
//   sim.addFile("rec/Record001.log", bytes);
//   sim.quirks.noLinks = true;                  // as FAT
//   sim.install();                              // systemCalls now here
//   ...run...
//   sim.file("rec/Playfile.log");               // what the run wrote
//
// Paths are taken with '/' or '\\' as the separator, as the program makes
// them on either platform; the trace is the one file written to the real
// file system, in the folder traceHome(), as the program's stdio writes it.
#ifndef LOGWELD_TESTS_SIMULATED_SYSTEM_H_
#define LOGWELD_TESTS_SIMULATED_SYSTEM_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>
#define LOGWELD_SYSTEM_ERROR(posix, windows) windows
#else
#include <cerrno>
#define LOGWELD_SYSTEM_ERROR(posix, windows) posix
#endif

class SimulatedSystem {
 public:
  // What the simulated system fails with: the platform's own error
  // numbers, so that its failures read as the real ones do.
  enum Error : int64_t {
    kNoEntry = LOGWELD_SYSTEM_ERROR(ENOENT, ERROR_FILE_NOT_FOUND),
    kExists = LOGWELD_SYSTEM_ERROR(EEXIST, ERROR_FILE_EXISTS),
    kAccess = LOGWELD_SYSTEM_ERROR(EACCES, ERROR_ACCESS_DENIED),
    kReadOnly = LOGWELD_SYSTEM_ERROR(EROFS, ERROR_WRITE_PROTECT),
    kNoSpace = LOGWELD_SYSTEM_ERROR(ENOSPC, ERROR_DISK_FULL),
    kIo = LOGWELD_SYSTEM_ERROR(EIO, ERROR_IO_DEVICE),
  };

  // How the simulated file system differs from a plain, healthy one.
  struct Quirks {
    bool noRenameNoReplace = false;     // no rename that refuses to replace,
                                        // and no rename of an open file
    bool noLinks = false;               // no hard links either (FAT, exFAT)
    size_t parts = 0;                   // reads give at most this many bytes
    std::string readOnlyFolder;         // creating or naming here: EROFS
    uint64_t spaceLeft = UINT64_MAX;    // written bytes past this: ENOSPC
    bool eioAtClose = false;            // closing a written file: EIO
    bool eioAtSync = false;             // syncing a file: EIO
    std::set<std::string> othersFiles;  // another user's, closed to this
                                        // one (files and folders): EACCES
    // Runs when a file is closed after reading, with its path and how many
    // times it has been closed so far: a file that changes between calls.
    std::function<void(SimulatedSystem&, const std::string&, int)> onClosed;
  };
  Quirks quirks;

  // The trace is written in the real folder `traceHome` (ending in a
  // separator).
  explicit SimulatedSystem(std::string traceHome);
  ~SimulatedSystem();
  SimulatedSystem(const SimulatedSystem&) = delete;
  SimulatedSystem& operator=(const SimulatedSystem&) = delete;

  // Makes this the system that platform::systemCalls works on (put back by
  // the test's RestoreSystemCalls); one at a time.
  void install();

  // The tree: a file made or replaced with `bytes` (its folders made);
  // a file's bytes ("" where there is none); whether a file is there;
  // every file's path.
  void addFile(const std::string& path, const std::string& bytes);
  std::string file(const std::string& path) const;
  bool exists(const std::string& path) const;
  std::vector<std::string> files() const;

  // The real folder the trace is written in.
  const std::string& traceHome() const { return traceHome_; }

 private:
  struct State;
  // The table of calls over the system installed last.
  static platform::SystemCalls installedCalls();

  std::unique_ptr<State> state_;
  std::string traceHome_;
};

#undef LOGWELD_SYSTEM_ERROR

#endif  // LOGWELD_TESTS_SIMULATED_SYSTEM_H_
