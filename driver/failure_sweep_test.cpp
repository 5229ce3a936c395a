// The whole program run in process over a small chain, with the platform's
// calls failed one at a time, or one and every later call of the same
// operation (so that cleanup which itself fails is covered too), and with
// record files changed between the search and the writing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "driver/run.h"
#include "platform/platform.h"
#include "records/scanned_file.h"
#include "report/paths.h"
#include "splice/ordered_scans.h"
#include "splice/temp_file.h"
#include "tests/crash/crash_model.h"
#include "tests/doubles/fault_layer.h"
#include "tests/doubles/simulated_system.h"
#include "tests/doubles/system_errors.h"
#include "tests/support/test_util.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

namespace fs = std::filesystem;
using platform::SystemCalls;

using Op = FaultLayer::Op;
using Naming = FaultLayer::Naming;
constexpr int kOpCount = FaultLayer::kOpCount;
const char* const* const kOpNames = FaultLayer::kOpNames;

// The ways of naming the output a file system may lack.
const Naming kNamings[] = {Naming::kAsTheSystem, Naming::kNoRenameNoReplace,
                           Naming::kNoLinkEither};
const char* const kNamingNames[] = {
    "as this system", "no rename without replacing", "no hard links either"};

// A chain over the base directory and two Logs sub-directories: the named
// Record003.log continues Logs02/Record002.log, which continues
// Logs00/Record001.log; Logs02/Record009.log belongs to no chain.
const std::map<std::string, std::string> kTree = {
    {"Logs00/Record001.log",
     "00000001 0000 0000 00c8 00000000\n"
     "00000100 0010 0020 0001 00000000\n"
     "00000200 0000 0000 008c 00000000\n"
     "00000200 0000 0000 00d2 00000000\n"
     "00000205 0000 0000 00d3 00000000\n"
     "00000206 0000 0000 6668 00000000\n"
     "00000300 0010 0020 0001 00000000\n"},
    {"Logs02/Record002.log",
     "00000000 0000 0000 00c9 00000000\n"
     "00000000 0000 0000 00d4 00000000\n"
     "00000206 0000 0000 00d2 00000000\n"
     "00000210 0010 0020 0001 00000000\n"
     "00000400 0000 0000 008c 00000000\n"
     "00000400 0000 0000 00d2 00000000\n"
     "00000405 0000 0000 00d3 00000000\n"
     "00000406 0000 0000 6668 00000000\n"
     // After the cut, more than the reader looks ahead: only the proof of
     // the copy (CopyRead::confirm) reads these.
     "00000500 0010 0020 0001 00000000\n"
     "00000501 0010 0020 0001 00000000\n"
     "00000502 0010 0020 0001 00000000\n"
     "00000503 0010 0020 0001 00000000\n"
     "00000504 0010 0020 0001 00000000\n"
     "00000505 0010 0020 0001 00000000\n"},
    {"Logs02/Record009.log", "00000001 0000 0000 00c8 00000000\n"},
    {"Record003.log",
     "00000000 0000 0000 00c9 00000000\n"
     "00000000 0000 0000 00d4 00000000\n"
     "00000406 0000 0000 00d2 00000000\n"
     "00000410 0010 0020 0001 00000000\n"},
};

#ifdef _WIN32
const char kNullDevice[] = "NUL";
#else
const char kNullDevice[] = "/dev/null";
#endif

// What one run did.
struct Outcome {
  int exitCode = -1;
  std::string errors;  // the standard error stream, CR LF as LF
  bool traceMade = false;
  std::string trace;
  bool playfileMade = false;
  std::string playfile;
  std::vector<std::string> strays;   // files in the tree that should not be
  std::vector<std::string> changed;  // record files whose bytes changed
};

// Where a run is made and how its files are read: on the real folder of a
// FailureSweep or in the simulated tree of a SimulatedSweep.
struct RunPlace {
  std::string program;  // argument 0
  std::string named;    // the named file
  std::string work;     // a real folder for standard input and error
  std::string trace;    // the trace's real path
  std::string output;   // Playfile.log, as `exists` and `read` take it
  std::function<bool(const std::string&)> exists;
  std::function<std::string(const std::string&)> read;
  // The recording's files but the output: each as read() takes it, and as
  // kTree names it ("" for a file that is in no tree: a stray).
  std::function<std::vector<std::pair<std::string, std::string>>()> files;
};

// Runs the program as a user does, Enter answering every prompt, and
// gathers what it showed and left.
Outcome runAt(const RunPlace& place) {
  resetRunState();
  std::string program = place.program;
  std::string named = place.named;
  char* argv[] = {program.data(), named.data(), nullptr};
  std::remove(place.trace.c_str());
  writeWholeFile(place.work + "enter", "\n\n\n");
  Outcome outcome;
  {
    std::freopen((place.work + "enter").c_str(), "r", stdin);
    StderrCapture errors(place.work + "stderr");
    outcome.exitCode = runLogweld(2, argv);
    outcome.errors = errors.text();
    // Let go of the file, which Windows would not remove while open.
    std::freopen(kNullDevice, "r", stdin);
  }
  outcome.traceMade = std::ifstream(place.trace).good();
  outcome.trace = withoutCarriageReturns(readWholeFile(place.trace));
  outcome.playfileMade = place.exists(place.output);
  outcome.playfile = place.read(place.output);
  for (const auto& [path, name] : place.files()) {
    auto known = kTree.find(name);
    if (known == kTree.end()) {
      outcome.strays.push_back(name.empty() ? path : name);
    } else if (place.read(path) != known->second) {
      outcome.changed.push_back(name);
    }
  }
  return outcome;
}

// How many calls of each operation the layer counted in the run just made.
std::vector<int> callsMade(const FaultLayer& faults) {
  std::vector<int> calls;
  for (int op = 0; op < FaultLayer::kOpCount; ++op) {
    calls.push_back(faults.count(static_cast<FaultLayer::Op>(op)));
  }
  return calls;
}

// Tells, call by call, the copy's first: the second open of the chain's
// earliest file, Logs00/Record001.log (the search opened it once, and the
// copy begins with it). True for that call alone.
class CopyBegins {
 public:
  bool operator()(FaultLayer::Op op, const std::string& path) {
    std::string name = path;
    std::replace(name.begin(), name.end(), '\\', '/');
    const std::string earliest = "Logs00/Record001.log";
    return op == FaultLayer::kOpenRead && name.size() >= earliest.size() &&
           name.compare(name.size() - earliest.size(), earliest.size(),
                        earliest) == 0 &&
           ++opens_ == 2;
  }

 private:
  int opens_ = 0;
};

// Runs `each` for every call of every operation that `calls` counts, one
// after another, with the call named in the test's trace: the loop of
// every sweep that fails each call in turn.
void forEveryCall(const std::vector<int>& calls,
                  const std::function<void(int op, int call)>& each) {
  for (int op = 0; op < FaultLayer::kOpCount; ++op) {
    for (int call = 1; call <= calls[op]; ++call) {
      SCOPED_TRACE(::testing::Message()
                   << "fails at " << FaultLayer::kOpNames[op] << " call "
                   << call);
      each(op, call);
    }
  }
}

class FailureSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(fs::u8path(dir_.path() + "bin"));
    for (const auto& [name, bytes] : kTree) {
      fs::path path = fs::u8path(dir_.path() + name);
      fs::create_directories(path.parent_path());
      writeWholeFile(path.string(), bytes);
    }
    faults_.install();
    faults_.reset();
    // Found files scanned one after another, in the searching thread: each
    // call of each operation is the same one in every run.
    scanWorkers = 1;
  }
  void TearDown() override {
    faults_.reset();
    scanWorkers = 0;
  }

  std::string path(const std::string& name) const {
    return (fs::u8path(dir_.path()) / fs::u8path(name))
        .make_preferred()
        .string();
  }

  Outcome run() {
    fs::remove(path("Playfile.log"));
    RunPlace place;
    place.program = path("bin/logweld");
    place.named = path("Record003.log");
    place.work = path("bin") + platform::kPathSeparator;
    place.trace = path("bin/SpliceTrace.txt");
    place.output = path("Playfile.log");
    place.exists = [](const std::string& file) {
      return fs::exists(fs::u8path(file));
    };
    place.read = readWholeFile;
    place.files = [this] {
      std::vector<std::pair<std::string, std::string>> files;
      for (const auto& entry :
           fs::recursive_directory_iterator(fs::u8path(dir_.path()))) {
        std::string name = fs::relative(entry.path(), fs::u8path(dir_.path()))
                               .generic_string();
        if (!entry.is_directory() && name.rfind("bin/", 0) != 0 &&
            name != "Playfile.log") {
          files.emplace_back(entry.path().string(), name);
        }
      }
      return files;
    };
    return runAt(place);
  }

  // The bodies of the two sweeps, for a file system that names files as
  // `naming` says.
  void sweepEveryCallInTurn(Naming naming);
  void sweepEveryCallFromThenOn(Naming naming);

  RestoreSystemCalls restore_;
  FaultLayer faults_;
  ScratchDirectory dir_{"sweep"};
};

// The lines a failed run reported before the usage text, the last first.
std::vector<std::string> linesBeforeUsage(const std::string& errors) {
  size_t usage = errors.rfind("Usage:\n");
  std::vector<std::string> lines;
  if (usage == std::string::npos || usage == 0) {
    return lines;
  }
  size_t end = usage - 1;  // the newline before "Usage:"
  while (lines.size() < 2) {
    size_t start = errors.rfind('\n', end - 1);
    start = start == std::string::npos ? 0 : start + 1;
    lines.push_back(errors.substr(start, end - start));
    if (start == 0) {
      break;
    }
    end = start - 1;
  }
  return lines;
}

// Where a run failed, the message it ended with, before its reason (an
// indented line) and the usage text.
std::string lastMessage(const std::string& errors) {
  std::vector<std::string> lines = linesBeforeUsage(errors);
  if (!lines.empty() && lines[0].rfind("  ", 0) == 0) {
    lines.erase(lines.begin());
  }
  return lines.empty() ? "" : lines[0];
}

// The reason given on the line after the run's last message, or "".
std::string lastReason(const std::string& errors) {
  std::vector<std::string> lines = linesBeforeUsage(errors);
  return !lines.empty() && lines[0].rfind("  ", 0) == 0 ? lines[0].substr(2)
                                                        : "";
}

// The messages a failure of each operation may end a run with.
bool expectedMessage(int op, const std::string& message) {
  auto startsWith = [&](const char* prefix) {
    return message.rfind(prefix, 0) == 0;
  };
  switch (op) {
    case FaultLayer::kOpenRead:
      return startsWith("Cannot open ");
    case FaultLayer::kRead:
    case FaultLayer::kFindFiles:
      return startsWith("Error reading ");
    case FaultLayer::kCreateNew:
      return message == "Cannot open 'Playfile.log' for writing.";
    case FaultLayer::kPathExists:
      // The guard before the search, or the look before a plain rename.
      return message == "Cannot open 'Playfile.log' for writing." ||
             message == "Cannot write 'Playfile.log'.";
    default:
      return message == "Cannot write 'Playfile.log'.";
  }
}

void FailureSweep::sweepEveryCallInTurn(Naming naming) {
  const Outcome clean = run();
  ASSERT_EQ(0, clean.exitCode) << clean.errors;
  ASSERT_TRUE(clean.playfileMade);
  ASSERT_EQ(clean.errors, clean.trace);
  ASSERT_NE(std::string::npos,
            clean.errors.find(native("Logs00/Record001.log preceeds "
                                     "Logs02/Record002.log\n")));
  const std::vector<int> calls = callsMade(faults_);

  int points = 0;
  int failedRuns = 0;
  forEveryCall(calls, [&](int op, int call) {
    faults_.reset();
    faults_.naming = naming;
    faults_.failOp = op;
    faults_.failCall = call;
    const Outcome failed = run();
    ++points;
    EXPECT_EQ(std::vector<std::string>{}, failed.strays);
    EXPECT_EQ(std::vector<std::string>{}, failed.changed);
    if (failed.exitCode == 1) {
      ++failedRuns;
      EXPECT_FALSE(failed.playfileMade);
      EXPECT_TRUE(expectedMessage(op, lastMessage(failed.errors)))
          << lastMessage(failed.errors);
      // Every failure says why, in the words of the very failure that
      // was injected.
      EXPECT_EQ(faults_.injected(), lastReason(failed.errors));
      return;
    }
    // A file that is there and cannot be opened, the named file, a found
    // one or one of the chain, always ends the run: never a shorter join.
    // Nor is a name the system cannot look at ever taken for a free one.
    EXPECT_NE(FaultLayer::kOpenRead, op) << failed.errors;
    EXPECT_NE(FaultLayer::kPathExists, op) << failed.errors;
    ASSERT_EQ(0, failed.exitCode) << failed.errors;
    EXPECT_EQ(clean.errors, failed.errors);
    EXPECT_TRUE(failed.playfileMade);
    EXPECT_EQ(clean.playfile, failed.playfile);
    if (op == FaultLayer::kOpenTrace) {
      EXPECT_FALSE(failed.traceMade);
    } else {
      EXPECT_EQ(failed.errors, failed.trace);
    }
  });
  std::printf(
      "failure sweep (%s, %d worker(s)): %d failure points over %d "
      "operations, %d of them ending the run with failure\n",
      kNamingNames[static_cast<int>(naming)], scanWorkers, points,
      static_cast<int>(kOpCount), failedRuns);
  EXPECT_GT(failedRuns, 0);
}

// Each call of each operation failed in turn, on this file system and on
// ones that name the output by other means (a hard link and the removal of
// the temporary name; a check and a plain rename), with one scanning worker
// and with two.
TEST_F(FailureSweep, EveryCallFailedInTurnEndsCleanOrFailsLeavingNothing) {
  // With one scanning worker each call is the same one in every run; with
  // two, found files are scanned on two threads at once.
  for (int workers : {1, 2}) {
    scanWorkers = workers;
    for (Naming naming : kNamings) {
      SCOPED_TRACE(::testing::Message()
                   << kNamingNames[static_cast<int>(naming)] << ", " << workers
                   << " worker(s)");
      faults_.reset();
      faults_.naming = naming;
      sweepEveryCallInTurn(naming);
    }
  }
}

// Each call of each operation failed, and with it every later call of the
// same operation, or of every operation, as a disk that has gone away
// fails everything after its first failure: so cleanup that itself fails
// is covered too. The run ends as with one failure, or with the clean join
// and what it reports; the temporary output may be left behind only when
// removing it failed too.
void FailureSweep::sweepEveryCallFromThenOn(Naming naming) {
  const Outcome clean = run();
  ASSERT_EQ(0, clean.exitCode) << clean.errors;
  const std::vector<int> calls = callsMade(faults_);
  int points = 0;
  for (bool everything : {false, true}) {
    forEveryCall(calls, [&](int op, int call) {
      SCOPED_TRACE(everything ? "and every later call of every operation"
                              : "and every later call of the operation");
      faults_.reset();
      faults_.naming = naming;
      faults_.failOp = op;
      faults_.failCall = call;
      faults_.persistent = true;
      faults_.everything = everything;
      const Outcome failed = run();
      ++points;
      EXPECT_EQ(std::vector<std::string>{}, failed.changed);
      for (const std::string& stray : failed.strays) {
        EXPECT_TRUE(faults_.removalFailed()) << stray;
        EXPECT_NE(std::string::npos, stray.find("Playfile.log.")) << stray;
        // Named where it was left, with why.
        EXPECT_NE(std::string::npos,
                  failed.errors.find("Cannot remove '" + stray + "'.\n  " +
                                     FaultLayer::kReason))
            << failed.errors;
        fs::remove(path(stray));  // not to be counted again
      }
      if (failed.exitCode == 1) {
        // A named output stays only when its removal failed too, and the
        // reason says so.
        std::string reason = lastReason(failed.errors);
        bool saysLeft =
            reason.size() > sizeof kLeftNamedNote &&
            reason.compare(reason.size() + 1 - sizeof kLeftNamedNote,
                           std::string::npos, kLeftNamedNote) == 0;
        EXPECT_EQ(failed.playfileMade, saysLeft) << reason;
        EXPECT_TRUE(!saysLeft || faults_.removalFailed());
        // The reason is an injected failure's own, never another's
        // (the refusal of an existing output gives none).
        if (lastMessage(failed.errors) != "You must delete it yourself!") {
          EXPECT_EQ(0u,
                    reason.rfind(std::string(FaultLayer::kReason) + ": ", 0))
              << reason << "\n"
              << failed.errors;
        }
        if (!everything) {
          EXPECT_TRUE(expectedMessage(op, lastMessage(failed.errors)))
              << lastMessage(failed.errors);
        }
        return;
      }
      ASSERT_EQ(0, failed.exitCode) << failed.errors;
      ASSERT_TRUE(failed.playfileMade);
      EXPECT_EQ(clean.errors, failed.errors);
      EXPECT_EQ(clean.playfile, failed.playfile);
      if (op != FaultLayer::kOpenTrace) {
        EXPECT_EQ(failed.errors, failed.trace);
      }
    });
  }
  std::printf("failure sweep, persistent (%s): %d failure points\n",
              kNamingNames[static_cast<int>(naming)], points);
  EXPECT_GT(points, kOpCount);
}

TEST_F(FailureSweep, EveryCallFailedFromThenOnEndsCleanOrFailsLeavingNothing) {
  for (Naming naming : kNamings) {
    SCOPED_TRACE(kNamingNames[static_cast<int>(naming)]);
    faults_.reset();
    faults_.naming = naming;
    sweepEveryCallFromThenOn(naming);
  }
}

// A found file whose open fails: passed over as if it were not listed
// when nothing readable is there (gone since the listing, a dangling or
// looping link, a folder or a FIFO), else the run fails with the file's
// name and the system's reason, whatever stage would have needed it.
TEST_F(FailureSweep, FoundFileThatCannotBeOpened) {
  const char kFound[] = "Logs02/Record002.log";
  faults_.hiddenPath = path(kFound);
  const Outcome unlisted = run();
  ASSERT_EQ(0, unlisted.exitCode) << unlisted.errors;
  ASSERT_EQ(std::string::npos, unlisted.errors.find("preceeds"));
  struct Case {
    int64_t error;    // the system's error
    bool passedOver;  // else the run fails
    bool notPlain;    // instead of `error`: not a plain file
  };
  const Case cases[] = {
#ifdef _WIN32
      {ERROR_FILE_NOT_FOUND, true, false},
      {ERROR_PATH_NOT_FOUND, true, false},
      {ERROR_CANT_RESOLVE_FILENAME, true, false},
      {0, true, true},
      {ERROR_ACCESS_DENIED, false, false},
      {ERROR_SHARING_VIOLATION, false, false},  // still held after the wait
      {ERROR_CRC, false, false},
#else
      {ENOENT, true, false}, {ENOTDIR, true, false}, {ELOOP, true, false},
      {0, true, true},       {EACCES, false, false}, {EIO, false, false},
      {EPERM, false, false},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "error " << c.error);
    faults_.reset();
    faults_.failOp = FaultLayer::kOpenRead;
    faults_.failPath = native(kFound);
    faults_.failError = c.error;
    faults_.failNotPlain = c.notPlain;
    Outcome failed = run();
    if (c.passedOver) {
      EXPECT_EQ(0, failed.exitCode) << failed.errors;
      EXPECT_EQ(unlisted.errors, failed.errors);
      EXPECT_EQ(unlisted.playfile, failed.playfile);
      continue;
    }
    EXPECT_EQ(1, failed.exitCode);
    EXPECT_EQ(native(std::string("Cannot open ") + kFound),
              lastMessage(failed.errors));
    EXPECT_EQ(platform::Status::systemError(c.error, "").reason(),
              lastReason(failed.errors));
    EXPECT_FALSE(failed.playfileMade);
    EXPECT_EQ(std::vector<std::string>{}, failed.strays);
  }
}

// The reason shown is the failing call's own: a read of a chain file that
// fails, then the file's close failing too with another error, gives the
// read's reason, not the close's.
TEST_F(FailureSweep, TheFailingCallGivesTheReason) {
  const Outcome clean = run();
  ASSERT_EQ(0, clean.exitCode);
  const int64_t kReadError = system_error::kBadData;
  const int64_t kCloseError = system_error::kBadHandle;
  const int reads = faults_.count(FaultLayer::kRead);
  faults_.reset();
  faults_.failOp = FaultLayer::kRead;
  faults_.failCall = reads;  // the writer's last read, of Record003.log
  faults_.failError = kReadError;
  faults_.closeError = kCloseError;
  Outcome failed = run();
  EXPECT_EQ(1, failed.exitCode);
  EXPECT_EQ("Error reading Record003.log", lastMessage(failed.errors));
  EXPECT_EQ(platform::Status::systemError(kReadError, "").reason(),
            lastReason(failed.errors));
  EXPECT_FALSE(failed.playfileMade);
}

// Record files changed between the search and the writing: an earlier file
// must be exactly as scanned; the latest may have grown (the recorder may
// still be writing it), and only what was scanned of it is joined. What
// the file system says of a file is not enough: a byte changed in place
// with the file's time put back, and the latest file emptied and written
// again longer (a recorder that restarts on its name), are found by the
// bytes.
TEST_F(FailureSweep, FilesChangedAfterTheirScan) {
  const Outcome clean = run();
  ASSERT_EQ(0, clean.exitCode);
  enum Change { kAppend, kReplaceSame, kTruncate, kByteInPlace, kRestart };
  struct Case {
    const char* file;
    Change change;
    const char* failure;  // the message, or null: the clean join
  };
  const Case cases[] = {
      {"Logs02/Record002.log", kAppend, "Error reading Logs02/Record002.log"},
      {"Logs02/Record002.log", kReplaceSame,
       "Error reading Logs02/Record002.log"},
      {"Logs00/Record001.log", kTruncate, "Error reading Logs00/Record001.log"},
      {"Logs02/Record002.log", kByteInPlace,
       "Error reading Logs02/Record002.log"},
      {"Logs00/Record001.log", kByteInPlace,
       "Error reading Logs00/Record001.log"},
      {"Record003.log", kAppend, nullptr},
      {"Record003.log", kReplaceSame, "Error reading Record003.log"},
      {"Record003.log", kTruncate, "Error reading Record003.log"},
      {"Record003.log", kByteInPlace, "Error reading Record003.log"},
      {"Record003.log", kRestart, "Error reading Record003.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.file << " change " << c.change);
    std::string file = path(c.file);
    const std::string& original = kTree.at(c.file);
    faults_.reset();
    faults_.before = [&, copyBegins = CopyBegins()](
                         Op op, int, const std::string& at) mutable {
      if (!copyBegins(op, at)) {
        return;
      }
      switch (c.change) {
        case kAppend:
          writeWholeFile(file, original + "00000600 0010 0020 0001 0000");
          break;
        case kReplaceSame:
          // Another file with the same bytes takes the name.
          writeWholeFile(file + ".new", original);
          fs::rename(file + ".new", file);
          break;
        case kTruncate:
          writeWholeFile(file, original.substr(0, original.size() / 2));
          break;
        case kByteInPlace: {
          // One digit of the last line changes; the time is put back.
          auto time = fs::last_write_time(fs::u8path(file));
          std::string edited = original;
          edited[edited.rfind('\n', edited.size() - 2) + 6] += 1;
          writeWholeFile(file, edited);
          fs::last_write_time(fs::u8path(file), time);
          break;
        }
        case kRestart: {
          // The same file, emptied and written again, longer.
          std::string restarted = original;
          std::replace(restarted.begin(), restarted.end(), '4', '5');
          writeWholeFile(file, restarted + original);
          break;
        }
      }
    };
    Outcome changed = run();
    writeWholeFile(file, original);
    if (c.failure == nullptr) {
      EXPECT_EQ(0, changed.exitCode) << changed.errors;
      EXPECT_EQ(clean.playfile, changed.playfile);
      EXPECT_EQ(clean.errors, changed.errors);
      continue;
    }
    EXPECT_EQ(1, changed.exitCode);
    EXPECT_EQ(native(c.failure), lastMessage(changed.errors));
    EXPECT_EQ("changed since it was read", lastReason(changed.errors));
    EXPECT_FALSE(changed.playfileMade);
    EXPECT_EQ(std::vector<std::string>{}, changed.strays);
  }
}

// The same run on a simulated file system held in memory
// (tests/doubles/simulated_system.h), which plays the quirks a real one has,
// with the fault layer over it, with one scanning worker and with two. A quirk
// that a join must bear (no rename without replacing, no links either,
// Windows' naming, reads taken in parts) gives the plain join; one that must
// end the run (a read-only folder, a full disk, an I/O error at close or at
// sync, another user's file or folder, a file that changes after its scan) ends
// it with its own reason and leaves nothing. On each of those that a join
// bears, every call is failed in turn: the run ends with the injected failure's
// own words, or with the plain join.
class SimulatedSweep : public ::testing::Test {
 protected:
  void SetUp() override { faults_.reset(); }
  void TearDown() override {
    faults_.reset();
    scanWorkers = 0;
  }

  // What a case makes of the system: its quirks, and the fault layer's
  // settings.
  using Setting = std::function<void(SimulatedSystem::Quirks&, FaultLayer&)>;

  // A fresh simulated system holding the tree in rec/, with the fault
  // layer over it, both as `setting` makes them.
  void makeSystem(const Setting& setting) {
    sim_ = std::make_unique<SimulatedSystem>(dir_.path());
    for (const auto& [name, bytes] : kTree) {
      sim_->addFile("rec/" + name, bytes);
    }
    sim_->addFile("bin/placeholder", "");
    sim_->install();
    faults_.install();
    faults_.reset();
    setting(sim_->quirks, faults_);
  }

  // What every state after a power cut must hold (tests/crash/crash_model.h):
  // as rec/Playfile.log nothing or the plain join of the tree (run here),
  // and every record file as it is.
  crash::Expect crashExpect() {
    makeSystem([](auto&, auto&) {});
    const Outcome plain = run(1);
    EXPECT_EQ(0, plain.exitCode) << plain.errors;
    crash::Expect expect;
    expect.output = "rec/Playfile.log";
    expect.join = plain.playfile;
    for (const auto& [name, bytes] : kTree) {
      expect.untouched["rec/" + name] = bytes;
    }
    return expect;
  }

  Outcome run(int workers) {
    scanWorkers = workers;
    const std::string sep(1, platform::kPathSeparator);
    RunPlace place;
    place.program = "bin" + sep + "logweld";
    place.named = "rec" + sep + "Record003.log";
    place.work = dir_.path();
    place.trace = sim_->traceHome() + "SpliceTrace.txt";
    place.output = "rec/Playfile.log";
    place.exists = [this](const std::string& file) {
      return sim_->exists(file);
    };
    place.read = [this](const std::string& file) { return sim_->file(file); };
    place.files = [this] {
      std::vector<std::pair<std::string, std::string>> files;
      for (const std::string& file : sim_->files()) {
        if (file.rfind("rec/", 0) == 0 && file != "rec/Playfile.log") {
          files.emplace_back(file, file.substr(4));
        }
      }
      return files;
    };
    return runAt(place);
  }

  RestoreSystemCalls restore_;
  FaultLayer faults_;
  ScratchDirectory dir_{"simulated-sweep"};
  std::unique_ptr<SimulatedSystem> sim_;
};

TEST_F(SimulatedSweep, EveryQuirkAndEveryCallFailedInTurn) {
  // The plain join, on a healthy simulated disk.
  makeSystem([](auto&, auto&) {});
  const Outcome plain = run(1);
  ASSERT_EQ(0, plain.exitCode) << plain.errors;
  ASSERT_EQ(plain.errors, plain.trace);

  struct Quirk {
    const char* label;
    Setting make;
    const char* message;  // the run's last message; null: the plain join
    int64_t error;        // its reason's system error (0: `reason`)
    const char* reason;
  };
  using system_error::kAccess;
  using system_error::kIo;
  using system_error::kNoSpace;
  using system_error::kReadOnly;
  const std::string sep(1, platform::kPathSeparator);
  const std::string found = "Logs02" + sep + "Record002.log";
  const Quirk quirks[] = {
      {"healthy", [](auto&, auto&) {}, nullptr, 0, nullptr},
      {"no rename without replacing",
       [](auto&, auto& f) { f.naming = Naming::kNoRenameNoReplace; }, nullptr,
       0, nullptr},
      {"no hard links either",
       [](auto&, auto& f) { f.naming = Naming::kNoLinkEither; }, nullptr, 0,
       nullptr},
      {"Windows naming: through the handle, gone at close until kept",
       [](auto& q, auto&) { q.windows(); }, nullptr, 0, nullptr},
      {"reads taken 7 bytes at a time", [](auto&, auto& f) { f.parts = 7; },
       nullptr, 0, nullptr},
      {"read-only recording folder",
       [](auto& q, auto&) { q.readOnlyFolder = "rec"; },
       "Cannot open 'Playfile.log' for writing.", kReadOnly, nullptr},
      {"disk full after part of a write",
       [](auto& q, auto&) { q.spaceLeft = 100; },
       "Cannot write 'Playfile.log'.", kNoSpace, nullptr},
      {"I/O error at close", [](auto& q, auto&) { q.eioAtClose = true; },
       "Cannot write 'Playfile.log'.", kIo, nullptr},
      {"I/O error at sync", [](auto& q, auto&) { q.eioAtSync = true; },
       "Cannot write 'Playfile.log'.", kIo, nullptr},
      {"another user's record file",
       [](auto& q, auto&) { q.othersFiles.insert("rec/Logs02/Record002.log"); },
       "Cannot open ", kAccess, nullptr},
      {"another user's Logs folder",
       [](auto& q, auto&) { q.othersFiles.insert("rec/Logs02"); },
       "Error reading ", kAccess, nullptr},
      {"a file changed after its scan",
       [this](auto&, auto& f) {
         f.before = [this, copyBegins = CopyBegins()](
                        Op op, int, const std::string& at) mutable {
           if (copyBegins(op, at)) {
             std::string bytes = sim_->file("rec/Logs02/Record002.log");
             bytes[5] ^= 1;
             sim_->addFile("rec/Logs02/Record002.log", bytes);
           }
         };
       },
       "Error reading ", 0, kChangedSinceRead},
  };
  int points = 0;
  for (int workers : {1, 2}) {
    for (const Quirk& quirk : quirks) {
      SCOPED_TRACE(::testing::Message()
                   << quirk.label << ", " << workers << " worker(s)");
      makeSystem(quirk.make);
      const Outcome alone = run(workers);
      EXPECT_EQ(std::vector<std::string>{}, alone.strays);
      if (!faults_.before) {  // else the quirk changed a record file itself
        EXPECT_EQ(std::vector<std::string>{}, alone.changed);
      }
      if (quirk.message != nullptr) {
        EXPECT_EQ(1, alone.exitCode) << alone.errors;
        EXPECT_FALSE(alone.playfileMade);
        EXPECT_EQ(0u, lastMessage(alone.errors).rfind(quirk.message, 0))
            << alone.errors;
        EXPECT_EQ(quirk.error != 0
                      ? platform::Status::systemError(quirk.error, "").reason()
                      : std::string(quirk.reason),
                  lastReason(alone.errors));
        continue;
      }
      ASSERT_EQ(0, alone.exitCode) << alone.errors;
      EXPECT_EQ(plain.errors, alone.errors);
      EXPECT_EQ(plain.playfile, alone.playfile);
      const std::vector<int> calls = callsMade(faults_);
      forEveryCall(calls, [&](int op, int call) {
        makeSystem(quirk.make);
        faults_.failOp = op;
        faults_.failCall = call;
        const Outcome failed = run(workers);
        ++points;
        EXPECT_EQ(std::vector<std::string>{}, failed.strays);
        EXPECT_EQ(std::vector<std::string>{}, failed.changed);
        if (failed.exitCode == 1) {
          EXPECT_FALSE(failed.playfileMade);
          EXPECT_EQ(faults_.injected(), lastReason(failed.errors))
              << failed.errors;
          return;
        }
        ASSERT_EQ(0, failed.exitCode) << failed.errors;
        EXPECT_EQ(plain.errors, failed.errors);
        EXPECT_EQ(plain.playfile, failed.playfile);
        if (op != FaultLayer::kOpenTrace) {
          EXPECT_EQ(failed.errors, failed.trace);
        }
      });
    }
  }
  std::printf("simulated sweep: %d failure points\n", points);
  EXPECT_GT(points, 4 * 2 * kOpCount);
}

// The ways of naming the output, the persistence models of the file
// systems each is used on (tests/crash/crash_model.h), and whether the system
// can make a removal durable (Windows has no sync of a folder).
struct NamingOnDisk {
  const char* label;
  std::function<void(SimulatedSystem::Quirks&, FaultLayer&)> make;
  std::vector<crash::Model> models;
  bool removalDurable = true;
};
const NamingOnDisk kNamingsOnDisks[] = {
    {"a rename that refuses to replace",
     [](auto&, auto&) {},
     {crash::Model::kPosixWorst, crash::Model::kExt4Ordered}},
    {"a second name, then the first removed",
     [](auto&, auto& f) { f.naming = Naming::kNoRenameNoReplace; },
     {crash::Model::kPosixWorst, crash::Model::kExt4Ordered}},
    {"a look, then a plain rename (FAT)",
     [](auto&, auto& f) { f.naming = Naming::kNoLinkEither; },
     {crash::Model::kPosixWorst, crash::Model::kFat}},
    {"a look, then a plain rename, the file system synced (Linux vfat)",
     [](auto& q, auto& f) {
       f.naming = Naming::kNoLinkEither;
       q.fileSystemSyncedFirst = true;
     },
     {crash::Model::kPosixWorst, crash::Model::kVfat}},
    {"Windows: through the handle",
     [](auto& q, auto&) { q.windows(); },
     {crash::Model::kNtfs, crash::Model::kFat},
     false},
    {"Windows: by path, written through",
     [](auto& q, auto&) {
       q.windows();
       q.nameThroughHandle = false;
     },
     {crash::Model::kNtfs, crash::Model::kFat},
     false},
};

// A power cut after any call of a join: every state that each file
// system's persistence model allows (tests/crash/crash_model.h; torn data,
// names lost, reordered or split) holds no Playfile.log or one byte for
// byte the join, and every record file as it was; after the run said it
// was done, its Playfile.log. A state that keeps a temporary file is
// joined again by a later run as if it were not there. On each way of
// naming the file there is, with one scanning worker and with two.
TEST_F(SimulatedSweep, APowerCutAtEveryCallLeavesTheJoinWholeOrNothing) {
  crash::Expect expect = crashExpect();
  ASSERT_NE("", expect.join);
  size_t states = 0;
  int laterRuns = 0;
  for (int workers : {1, 2}) {
    for (const NamingOnDisk& naming : kNamingsOnDisks) {
      makeSystem(naming.make);
      const crash::Disk start = sim_->disk();
      ASSERT_EQ(0, run(workers).exitCode);
      const crash::Log log = sim_->crashLog();
      for (crash::Model model : naming.models) {
        bool joinedAgain = false;
        for (size_t cut = 0; cut <= log.size(); ++cut) {
          const uint64_t seed = cut + 1;
          const crash::Sample sample =
              crash::statesAfter(start, log, cut, model, 256, seed);
          expect.done = cut == log.size();
          for (size_t i = 0; i < sample.states.size(); ++i) {
            const crash::Disk& state = sample.states[i];
            ++states;
            const std::string wrong = crash::violation(state, expect);
            ASSERT_EQ("", wrong)
                << naming.label << ", " << crash::modelName(model) << ", "
                << workers << " worker(s): the power cut after " << cut
                << " of the run's " << log.size()
                << " changes to the disk, state " << i << " of "
                << sample.possible << " (seed " << seed << ")";
            // A temporary file left: a later run joins as if it were not
            // there (once for each naming and model).
            bool leftover = false;
            for (const auto& entry : state.names) {
              leftover = leftover || (!start.has(entry.first) &&
                                      entry.first != expect.output);
            }
            if (!leftover || joinedAgain || state.has(expect.output)) {
              continue;
            }
            joinedAgain = true;
            ++laterRuns;
            SCOPED_TRACE(::testing::Message()
                         << naming.label << ", " << crash::modelName(model)
                         << ": a later run after the cut at call " << cut);
            makeSystem(naming.make);
            for (const auto& [path, file] : state.names) {
              sim_->addFile(path, state.files.at(file));
            }
            const Outcome later = run(1);
            EXPECT_EQ(0, later.exitCode) << later.errors;
            EXPECT_EQ(expect.join, later.playfile);
            makeSystem(naming.make);  // the sweep's own again
          }
        }
        EXPECT_TRUE(joinedAgain)
            << naming.label << ", " << crash::modelName(model)
            << ": no cut left a temporary file";
      }
    }
  }
  std::printf("power cuts: %zu states, %d later runs\n", states, laterRuns);
}

// A run that failed, then the power cut: after every call failed in turn,
// on each way of naming and each model, no state holds anything but the
// join or nothing as Playfile.log, and where the system can make a
// removal durable (a folder's sync; Windows has none), a failed run's
// Playfile.log is not there at all.
TEST_F(SimulatedSweep, APowerCutAfterAFailedRunBringsNoOutputBack) {
  crash::Expect expect = crashExpect();
  ASSERT_NE("", expect.join);
  int failedRuns = 0;
  for (const NamingOnDisk& naming : kNamingsOnDisks) {
    makeSystem(naming.make);
    ASSERT_EQ(0, run(1).exitCode);
    const std::vector<int> calls = callsMade(faults_);
    forEveryCall(calls, [&](int op, int call) {
      makeSystem(naming.make);
      faults_.failOp = op;
      faults_.failCall = call;
      const crash::Disk start = sim_->disk();
      const Outcome failed = run(1);
      // A named file that could not be removed again is said to be there.
      if (failed.exitCode == 0 ||
          failed.errors.find(kLeftNamedNote) != std::string::npos) {
        return;
      }
      ++failedRuns;
      const crash::Log log = sim_->crashLog();
      for (crash::Model model : naming.models) {
        expect.done = false;
        expect.undone = naming.removalDurable;
        const crash::Sample sample =
            crash::statesAfter(start, log, log.size(), model, 256);
        for (size_t i = 0; i < sample.states.size(); ++i) {
          ASSERT_EQ("", crash::violation(sample.states[i], expect))
              << naming.label << ", " << crash::modelName(model) << ", "
              << kOpNames[op] << " call " << call << " failed, state " << i
              << " of " << sample.possible;
        }
      }
    });
  }
  std::printf("failed runs, then a power cut: %d\n", failedRuns);
}

// Record files that change while the run reads them: the named file that
// the recorder is still writing grows during its own scan (joined as far as
// the scan read it), an earlier one that grows or changes fails the run;
// one cut short before its open is read as it then is, one cut short after
// it ends the read early; between the scan and the copy, as
// FailureSweep.FilesChangedAfterTheirScan on the real system.
TEST_F(SimulatedSweep, FilesThatChangeWhileTheyAreRead) {
  const std::string kGrowth =
      "00000411 0010 0020 0001 00000000\n"
      "00000412 0010 0020 0001 00000000\n";
  enum When { kBeforeItsOpen, kAfterItsOpen, kDuringItsScan, kBeforeTheCopy };
  struct Case {
    const char* file;  // under rec/
    When when;
    bool grows;           // else it is cut to half its size
    const char* failure;  // the run's last message; null: a join
    const char* reason;   // its reason's start
  };
  const Case cases[] = {
      {"Record003.log", kDuringItsScan, true, nullptr, nullptr},
      {"Record003.log", kBeforeTheCopy, true, nullptr, nullptr},
      {"Record003.log", kAfterItsOpen, false, "Error reading Record003.log",
       "the read ended early: "},
      {"Logs02/Record002.log", kBeforeItsOpen, false, nullptr, nullptr},
      {"Logs02/Record002.log", kAfterItsOpen, false,
       "Error reading Logs02/Record002.log", "the read ended early: "},
      {"Logs02/Record002.log", kDuringItsScan, true,
       "Error reading Logs02/Record002.log", kChangedSinceRead},
      {"Logs00/Record001.log", kBeforeTheCopy, false,
       "Error reading Logs00/Record001.log", kChangedSinceRead},
  };
  for (int workers : {1, 2}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.file << " when " << c.when << ", "
                                        << (c.grows ? "grows" : "shrinks")
                                        << ", " << workers << " worker(s)");
      const std::string path = "rec/" + std::string(c.file);
      const std::string& original = kTree.at(c.file);
      auto change = [&] {
        if (c.grows) {
          sim_->appendTo(path, kGrowth);
        } else {
          sim_->truncate(path, original.size() / 2);
        }
      };
      // What a join of the tree as changed gives, where the run joins.
      std::string expected;
      if (c.failure == nullptr) {
        makeSystem([](auto&, auto&) {});
        if (c.when != kBeforeTheCopy) {
          change();
        }
        const Outcome reference = run(workers);
        ASSERT_EQ(0, reference.exitCode) << reference.errors;
        expected = reference.playfile;
      }
      makeSystem([&](auto&, auto& f) {
        f.before = [&, reads = 0, done = false, copyBegins = CopyBegins()](
                       Op op, int, const std::string& at) mutable {
          bool now = false;
          if (c.when == kBeforeTheCopy) {
            now = copyBegins(op, at);
          } else if (SimulatedSystem::normalPath(at) == path) {
            now = (c.when == kBeforeItsOpen && op == FaultLayer::kOpenRead) ||
                  (c.when == kAfterItsOpen && op == FaultLayer::kRead &&
                   reads == 0) ||
                  (c.when == kDuringItsScan && op == FaultLayer::kRead &&
                   reads == 1);
            reads += op == FaultLayer::kRead ? 1 : 0;
          }
          if (now && !done) {
            done = true;
            change();
          }
        };
      });
      const Outcome changed = run(workers);
      EXPECT_EQ(std::vector<std::string>{}, changed.strays);
      if (c.failure == nullptr) {
        ASSERT_EQ(0, changed.exitCode) << changed.errors;
        EXPECT_EQ(expected, changed.playfile);
        continue;
      }
      EXPECT_EQ(1, changed.exitCode) << changed.errors;
      EXPECT_EQ(native(c.failure), lastMessage(changed.errors));
      EXPECT_EQ(0u, lastReason(changed.errors).rfind(c.reason, 0))
          << lastReason(changed.errors);
      EXPECT_FALSE(changed.playfileMade);
    }
  }
}

// Listings as POSIX, and Windows from a FAT or an NTFS disk, give them:
// letters without regard to case everywhere, so RECORD002B.LOG is found
// too, and in the listing's own order, which decides which of two files
// with the same save point joins: the first listed. The same with one
// worker and with two.
TEST_F(SimulatedSweep, ListingsAsFatAndNtfsGiveThem) {
  const std::string sep(1, platform::kPathSeparator);
  const std::string plainName = "Logs02" + sep + "Record002.log";
  const std::string otherName = "Logs02" + sep + "RECORD002B.LOG";
  struct Case {
    SimulatedSystem::Listing listing;
    bool otherMadeFirst;  // the other file was written before
    const std::string* joined;
    const char* label;
  };
  using Listing = SimulatedSystem::Listing;
  const Case cases[] = {
      {Listing::kPosix, false, &plainName, "POSIX, in capitals' order"},
      {Listing::kFat, false, &plainName, "FAT, in the order made"},
      {Listing::kFat, true, &otherName, "FAT, the other made first"},
      {Listing::kNtfs, true, &plainName, "NTFS, in capitals' order"},
  };
  for (const Case& c : cases) {
    std::string errors;
    for (int workers : {1, 2}) {
      SCOPED_TRACE(::testing::Message()
                   << c.label << ", " << workers << " worker(s)");
      makeSystem([&](auto& q, auto&) { q.listing = c.listing; });
      const std::string record002 = kTree.at("Logs02/Record002.log");
      if (c.otherMadeFirst) {
        sim_->addFile("rec/Logs02/RECORD002B.LOG", record002);
        sim_->addFile("rec/Logs02/Record002.log", record002);
      } else {
        sim_->addFile("rec/Logs02/RECORD002B.LOG", record002);
      }
      const Outcome outcome = run(workers);
      ASSERT_EQ(0, outcome.exitCode) << outcome.errors;
      EXPECT_NE(std::string::npos,
                outcome.errors.find(" preceeds " + *c.joined + "\n"))
          << outcome.errors;
      const std::string& other = c.joined == &plainName ? otherName : plainName;
      EXPECT_EQ(std::string::npos,
                outcome.errors.find(" preceeds " + other + "\n"));
      EXPECT_NE(std::string::npos, outcome.errors.find("RECORD002B.LOG"));
      if (workers == 1) {
        errors = outcome.errors;
      } else {
        EXPECT_EQ(errors, outcome.errors);
      }
    }
  }
}

// One step inside openRead or createNew failing (the platform's own steps
// are failed in platform/steps_test.cpp): for the named file, each found
// one and the output, with one worker and with two, the run ends with the
// file's name and the step's own reason, never a shorter join.
TEST_F(SimulatedSweep, AStepInsideAnOpenFails) {
  const int64_t kErrors[] = {system_error::kIo, system_error::kAccess};
  struct Case {
    const char* step;
    const char* file;     // under rec/
    const char* message;  // the run's last message
  };
  const Case cases[] = {
      {"stat", "Record003.log",
       "Cannot open specified file: rec/Record003.log"},
      {"fstat", "Record003.log",
       "Cannot open specified file: rec/Record003.log"},
      {"stat", "Logs00/Record001.log", "Cannot open Logs00/Record001.log"},
      {"open", "Logs02/Record002.log", "Cannot open Logs02/Record002.log"},
      {"fstat", "Logs02/Record002.log", "Cannot open Logs02/Record002.log"},
      {"fstat", "Logs02/Record009.log", "Cannot open Logs02/Record009.log"},
      {"open", "Playfile.log.", "Cannot open 'Playfile.log' for writing."},
  };
  for (int workers : {1, 2}) {
    for (const Case& c : cases) {
      for (int64_t error : kErrors) {
        SCOPED_TRACE(::testing::Message()
                     << c.step << " of " << c.file << " fails with " << error
                     << ", " << workers << " worker(s)");
        makeSystem([&](auto& q, auto&) {
          q.stepFault = {c.step, "rec/" + std::string(c.file), error};
        });
        const Outcome failed = run(workers);
        EXPECT_EQ(1, failed.exitCode) << failed.errors;
        EXPECT_EQ(native(c.message), lastMessage(failed.errors));
        EXPECT_EQ(platform::Status::systemError(error, "").reason(),
                  lastReason(failed.errors));
        EXPECT_FALSE(failed.playfileMade);
        EXPECT_EQ(std::vector<std::string>{}, failed.strays);
      }
    }
  }
}

}  // namespace
