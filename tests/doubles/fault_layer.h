// The one fault layer: laid over the table of system calls
// (platform::systemCalls) as it is when installed, the real system's or a
// SimulatedSystem's (tests/doubles/simulated_system.h), it counts every call of
// every operation, and its settings make the system misbehave as real ones
// do. A call of the table is failed here; a step inside an operation below
// the table (platform/steps_test.cpp, SimulatedSystem::Quirks::stepFault),
// and what a simulated file system is (its Quirks), are not.
//
//   SimulatedSystem sim(scratch);   // or the real system, as it is
//   sim.install();
//   FaultLayer faults;
//   faults.install();               // over what the table holds now
//   faults.failOp = FaultLayer::kRead;
//   faults.failCall = 3;            // the third read fails
//   ...run...
//   faults.count(FaultLayer::kRead), faults.injected()
//
// How a call fails: failOp and failCall name one call of one operation
// (counted from 1, in the order the calls are made; with one scanning
// worker each run makes the same calls in the same order). A call is one
// entry of the table called once: one `write` is a whole buffer of the
// write-behind (up to 512 KB, however many system writes the platform's
// loop makes of it), one `read` one refill of the piece reader's buffer
// (up to 256 KB; fewer bytes where `parts` says so). With
// `persistent` every later call of that operation fails too, with
// `everything` every later call of any operation, as a disk that has gone
// away fails. (A power cut is no failing call: nothing runs after it. The
// crash model, tests/crash/crash_model.h, gives what the disk may then hold.)
// A failure's words are
// the layer's own, "failed by the sweep: <operation> call <n>", unless
// failError names a system error (tests/doubles/system_errors.h has them by
// name) or failNotPlain asks for what a folder or a device gives an open.
//
// Inside, each kind of operation has a small adapter (opens keep the file's
// path by its handle, reads come in parts, closes close all the same,
// naming may be lacking, listings hide a file) around one counting core,
// intercept(): it notes and counts the call, runs `before` with the same
// number, and fails the call or lets it through.
//
// The counts and what was injected are safe to touch from several threads
// (scans run on two, and the write-behind writes on a third); the
// settings are made before a run starts.
#ifndef LOGWELD_TESTS_FAULT_LAYER_H_
#define LOGWELD_TESTS_FAULT_LAYER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

class FaultLayer {
 public:
  // The operations of the table, in its order, but startWriteback, a hint
  // that cannot fail.
  enum Op {
    kOpenRead,
    kRead,
    kCloseFile,
    kCreateNew,
    kCreateUnnamed,
    kWrite,
    kFinishFile,
    kNameOpenFile,
    kKeepFile,
    kPathExists,
    kRemoveFile,
    kRenameNoReplace,
    kLinkFile,
    kRenameFile,
    kSyncDirectory,
    kFindFiles,
    kFolderIdentity,
    kOpenTrace,
    kOpCount
  };
  static const char* const kOpNames[kOpCount];

  // How the file system can give the output its name: as the system
  // underneath does, or without a rename that refuses to replace (nor a
  // rename of an open file, nor a file made without a name), or also
  // without hard links (FAT, exFAT). The ways it lacks say so at once
  // (kUnsupported).
  enum class Naming { kAsTheSystem, kNoRenameNoReplace, kNoLinkEither };

  // The words every injected failure's reason starts with.
  static const char kReason[];

  // The settings.
  int failOp = -1;
  int failCall = 0;
  bool persistent = false;
  bool everything = false;
  int64_t failError = 0;
  // The failure is "not a plain file", what a folder, a FIFO or a device
  // gives openRead, instead of a system error.
  bool failNotPlain = false;
  // Where set, every call of failOp about a path ending so fails, whatever
  // its number (a read's path is that of the file it reads).
  std::string failPath;
  // Where set, once the first failure has happened every closeFile fails
  // too with this system error (the file is closed all the same).
  int64_t closeError = 0;
  std::string hiddenPath;  // left out of every listing
  Naming naming = Naming::kAsTheSystem;
  size_t parts = 0;  // reads give at most this many bytes (0: as asked)
  // Runs before each call, with the call's number in its operation (the
  // number its failure is decided by) and its path ("" where it has none):
  // a file that changes between two calls.
  std::function<void(Op op, int call, const std::string& path)> before;
  // Where set, each call's operation is noted here, in order.
  std::vector<std::string>* log = nullptr;

  FaultLayer();
  // Puts the table back as it was before install().
  ~FaultLayer();
  FaultLayer(const FaultLayer&) = delete;
  FaultLayer& operator=(const FaultLayer&) = delete;

  // Lays the layer over platform::systemCalls as it is now (installed
  // again, over what it was laid over, unless another table was put in
  // since); one layer at a time.
  void install();
  // The settings and counts as new; the layer stays installed.
  void reset();

  // How many calls of `op` were made.
  int count(Op op) const { return counts_[op]; }
  // The words of the first failure injected since reset(); "" where none.
  std::string injected() const;
  // Whether a call has been failed since reset(), and whether one of them
  // was a removeFile.
  bool failing() const { return failing_; }
  bool removalFailed() const { return removalFailed_; }

  // For the adapters (fault_layer.cpp). The counting core: notes and counts
  // this call of `op`, about `path`, runs `before`, and gives its failure
  // where the settings fail it, nothing where it is to be made below.
  std::optional<platform::Status> intercept(Op op, const std::string& path);
  // Whether the file system lacks `op`, a way of naming a file (`naming`).
  bool lacks(Op op) const;
  const platform::SystemCalls& below() const { return below_; }

 private:
  platform::SystemCalls below_{};
  platform::SystemCalls saved_{};
  bool installed_ = false;
  std::atomic<int> counts_[kOpCount];
  std::atomic<bool> failing_{false};
  std::atomic<bool> removalFailed_{false};
  mutable std::mutex lock_;
  std::string injected_;
};

#endif  // LOGWELD_TESTS_FAULT_LAYER_H_
