// A simulated system for tests: the same table of system calls as the
// platform's (platform::SystemCalls), over a file tree held in memory, that
// plays what real file systems do and a healthy one does not. Installed, it
// takes the place of every entry of platform::systemCalls; the fault layer
// (tests/doubles/fault_layer.h) is laid over it to fail calls, to make a file
// system lack a way of naming a file, to take reads in parts, or to change
// files between two calls.
//
//   SimulatedSystem sim(scratch.path());
//   sim.addFile("rec/Record001.log", bytes);
//   sim.quirks.listing = SimulatedSystem::Listing::kFat;
//   sim.install();                              // systemCalls now here
//   ...run...
//   sim.file("rec/Playfile.log");               // what the run wrote
//   crash::statesAfter(start, sim.crashLog(), cut, model)
//                                               // what a power cut leaves
//
// What a power cut leaves is the crash model's (tests/crash/crash_model.h): the
// system notes each call that changes what the disk may hold, in the order
// made (crashLog), and disk() gives the tree as it is, to start from (a
// file added by addFile is on the disk as it is).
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
#include "tests/crash/crash_model.h"

// What the simulated system fails with is tests/doubles/system_errors.h's: the
// platform's own error numbers, so that its failures read as the real
// ones do.
class SimulatedSystem {
 public:
  // How a folder is listed: as POSIX does here and Windows lists an NTFS
  // disk (in the order of the names in capitals; names the same in
  // capitals, which NTFS cannot hold, in byte order); as Windows lists a
  // FAT disk (in the order the entries were made). The platform's filter
  // matches letters without regard to case on all three.
  enum class Listing { kPosix, kFat, kNtfs };

  // How the simulated file system differs from a plain, healthy one.
  struct Quirks {
    Listing listing = Listing::kPosix;
    // Windows' ways with names, each its own: nameOpenFile names a file
    // through its handle, never replacing (else kUnsupported, as where
    // files are named by path); a file made by createNew goes when closed
    // until keepFile or nameOpenFile has made it stay; a move by path is
    // written through (MOVEFILE_WRITE_THROUGH); a folder's sync does
    // nothing, as Windows has none. windows() sets all four. Whether a
    // name is on the disk is the crash model's to say.
    bool nameThroughHandle = false;
    bool goneAtClose = false;
    bool movesWrittenThrough = false;
    bool noFolderSync = false;
    void windows(bool on = true) {
      nameThroughHandle = goneAtClose = movesWrittenThrough = noFolderSync = on;
    }
    // The whole file system is synced before a folder, as the platform
    // does on Linux's vfat and ntfs3, whose sync of a folder is not enough.
    bool fileSystemSyncedFirst = false;
    std::string readOnlyFolder;         // creating or naming here: EROFS
    uint64_t spaceLeft = UINT64_MAX;    // a write past this many bytes puts
                                        // what fits, then fails: ENOSPC
    bool eioAtClose = false;            // closing a written file: EIO
    bool eioAtSync = false;             // syncing a file: EIO
    std::set<std::string> othersFiles;  // another user's, closed to this
                                        // one (files and folders): EACCES
    // One step inside an operation failing: openRead is made of "stat",
    // "open" and "fstat", createNew of "open"; the step fails with `error`
    // for paths that hold `path`.
    struct StepFault {
      std::string step;
      std::string path;
      int64_t error = 0;
    } stepFault;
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

  // The tree: a file made or replaced with `bytes` (its folders made), on
  // the disk at once; a file's bytes ("" where there is none); whether a
  // file is there; every file's path.
  void addFile(const std::string& path, const std::string& bytes);
  // The same file changed in place, as a program that has it open changes
  // it (its identity stays, its time moves): bytes added at its end, or
  // the file cut to `size` bytes.
  void appendTo(const std::string& path, const std::string& bytes);
  void truncate(const std::string& path, size_t size);
  std::string file(const std::string& path) const;
  bool exists(const std::string& path) const;
  std::vector<std::string> files() const;

  // The tree as it is now (each file by its index), and the calls made
  // since this system was made that change what the disk may hold.
  crash::Disk disk() const;
  crash::Log crashLog() const;

  // `path` with '/' as its only separator, as the tree names its files.
  static std::string normalPath(const std::string& path);

  // The real folder the trace is written in.
  const std::string& traceHome() const { return traceHome_; }

 private:
  struct State;
  struct Calls;
  // The table of calls over the system installed last.
  static platform::SystemCalls installedCalls();

  std::unique_ptr<State> state_;
  std::string traceHome_;
};

#endif  // LOGWELD_TESTS_SIMULATED_SYSTEM_H_
