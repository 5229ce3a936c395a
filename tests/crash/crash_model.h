// What a disk may hold after a power cut, given the calls a program made
// before it: the states each file system's persistence model allows, for
// the crash tests of the simulated system (driver/failure_sweep_test.cpp)
// and for the replay of the real program's own calls (tests/crash_replay).
//
//   crash::Disk start = ...;          // what is on the disk to begin with
//   crash::Log log = ...;             // the calls, in the order made
//   for (size_t cut = 0; cut <= log.size(); ++cut) {
//     crash::Sample sample = crash::statesAfter(start, log, cut,
//                                               crash::Model::kPosixWorst);
//     for (const crash::Disk& state : sample.states) {
//       std::string wrong = crash::violation(state, expect);  // "" if sound
//     }
//   }
//
// The cut comes after the first `cut` calls and before the next: nothing
// after it acts, closes included (the disk is frozen; what lived only in
// memory, such as a file marked to go at its closing, stays as the disk
// had it). Each model is taken from what its file system documents, and
// from the study of application crash consistency (ALICE: persistence
// models for ext4, btrfs and the POSIX worst case), leveldb's
// fault-injection Env (unsynced data and names dropped) and SQLite's crash
// test VFS (unsynced sectors torn):
//
//   kPosixWorst   POSIX promises no order: a name change (create, rename,
//                 link, unlink) is on the disk only once its folder is
//                 synced after it (fsync of the folder) or the whole file
//                 system is (syncfs); until then any subset of them may
//                 be, in any order. fsync of a file makes its data durable,
//                 not its name.
//   kExt4Ordered  ext4 with data=ordered: name changes reach the journal in
//                 the order made, so a prefix of them persists; any fsync
//                 (of a file or a folder) or syncfs commits the journal, and
//                 with it every name change before it. Unsynced data is
//                 never shown as garbage: a file may be cut short (its size
//                 committed with the data written so far), not zeroed.
//   kNtfs         NTFS logs name changes in order, lazily (every few
//                 seconds): they reach the disk as a prefix, forced only by
//                 a flush that follows them (FlushFileBuffers of a file,
//                 which writes the file's data and metadata and the log
//                 before them) or a move written through
//                 (MOVEFILE_WRITE_THROUGH); Windows has no folder sync, so
//                 a folder sync does nothing. A file marked to go at its
//                 closing goes only at the close (the mark is in memory).
//   kFat          FAT and exFAT under Windows keep no journal: any subset
//                 of the name changes not synced persists, and a rename by
//                 path may persist as both names or neither, as well as
//                 either one. A folder's sync, and a flush of a file (which
//                 writes its folder entry), make the changes before them
//                 durable.
//   kVfat         FAT under Linux's vfat, as the real kernels showed it
//                 (make crash-test, Debian 12's 6.1 and 6.12): as kFat,
//                 but a folder's fsync makes no name change durable (it
//                 wrote a FAT sector, not the renamed entry), nor does a
//                 file's (it writes the new entry, not the old one's
//                 removal); only a sync of the whole file system does.
//                 Linux's ntfs3 (6.12) showed the same of a folder's
//                 fsync (neither name on the disk after it): the named
//                 output there is judged by this model too.
//                 Not modelled, as no sequence of calls can close it: the
//                 kernel writes a renamed entry first with no clusters and
//                 size 0, and its file's own entry only later, so a power
//                 cut between the two may find the new name empty.
//
// In every model unsynced data may be torn: any sector-aligned prefix of
// what was written, a sector of zeros within it, or the file's size ahead
// of its data (zeros at the end); kExt4Ordered only the prefix.
#ifndef LOGWELD_TESTS_CRASH_MODEL_H_
#define LOGWELD_TESTS_CRASH_MODEL_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace crash {

// One call that changes what the disk may hold. Paths use '/'.
struct Op {
  enum Kind {
    kCreate,      // `path` made, naming the new empty file `file`
    kWrite,       // `bytes` written into `file` at `offset`
    kSyncFile,    // `file`'s data and metadata forced to the disk
    kRename,      // `path` renamed `to`, replacing what had that name;
                  // `writeThrough`: on the disk when the call returns
    kLink,        // `to` made a second name of the file named `path`
    kUnlink,      // the name `path` removed
    kSyncFolder,  // the names in the folder `path` forced to the disk
    kSyncAll,     // the whole file system forced to the disk
  };
  Kind kind = kCreate;
  std::string path;
  std::string to;
  uint64_t file = 0;
  uint64_t offset = 0;
  std::string bytes;
  bool writeThrough = false;
};
using Log = std::vector<Op>;

enum class Model { kPosixWorst, kExt4Ordered, kNtfs, kFat, kVfat };
const char* modelName(Model model);

// What a disk holds: each name's file, and each file's bytes.
struct Disk {
  std::map<std::string, uint64_t> names;
  std::map<uint64_t, std::string> files;

  bool has(const std::string& path) const { return names.count(path) != 0; }
  bool operator==(const Disk& other) const {
    return names == other.names && files == other.files;
  }
  // The bytes of the file named `path` ("" where there is none).
  std::string bytes(const std::string& path) const;
  // Adds a file of its own under `path`.
  void add(const std::string& path, const std::string& bytes);
};

// The disk as the program sees it after the first `cut` calls of `log`
// (every call done, nothing lost).
Disk inMemory(const Disk& start, const Log& log, size_t cut);

// The states the model allows after a power cut following the first `cut`
// calls: every one, or where there are more than `most`, `most` of them
// drawn with `seed` (the first always the state with nothing unsynced
// kept, the second the one with everything kept).
struct Sample {
  std::vector<Disk> states;
  // How many there are at most (two ways to one state counted twice),
  // capped at 2^40.
  size_t possible = 0;
  uint64_t seed = 0;
};
Sample statesAfter(const Disk& start, const Log& log, size_t cut, Model model,
                   size_t most = 512, uint64_t seed = 1);

// What a state must hold: `output` is the result's path; where the disk
// has it, it is `join`, byte for byte. `untouched` are files (path and
// bytes) that must stay as they were. With `done` (the run said it was
// done before the cut) the output must be there; with `undone` (the run
// failed before the cut, and the model can make a removal durable) it must
// not be, unless `start` had it.
struct Expect {
  std::string output;
  std::string join;
  std::map<std::string, std::string> untouched;
  bool done = false;
  bool undone = false;
};
// "" where `state` holds all that `expect` says; else what is wrong.
std::string violation(const Disk& state, const Expect& expect);

}  // namespace crash

#endif  // LOGWELD_TESTS_CRASH_MODEL_H_
