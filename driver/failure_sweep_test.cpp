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
#include "tests/simulated_system.h"
#include "tests/test_util.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

namespace fs = std::filesystem;
using platform::SystemCalls;

// The words every failed call's reason starts with, followed by the call's
// own (its operation and number): a run that fails must end with them.
const char kInjectedReason[] = "failed by the sweep";

// The operations that can fail, in the order of SystemCalls.
enum Op {
  kOpenRead,
  kRead,
  kCloseFile,
  kCreateNew,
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
  kOpenTrace,
  kOpCount
};
const char* const kOpNames[kOpCount] = {
    "openRead",   "read",          "closeFile",       "createNew",
    "write",      "finishFile",    "nameOpenFile",    "keepFile",
    "pathExists", "removeFile",    "renameNoReplace", "linkFile",
    "renameFile", "syncDirectory", "findFiles",       "openTrace"};
// Every entry of the table is swept but startWriteback, a hint that cannot
// fail: an entry added to the table and not here does not build.
static_assert(sizeof(SystemCalls) == (kOpCount + 1) * sizeof(void (*)()),
              "every system call is in the sweep");

// How the file system can give the output its name: as this one does, or
// as one without a rename that refuses to replace (nor a rename of an open
// file), or also without hard links (FAT, exFAT).
enum class Naming { kAsThisSystem, kNoRenameNoReplace, kNoLinkEither };
const Naming kNamings[] = {Naming::kAsThisSystem, Naming::kNoRenameNoReplace,
                           Naming::kNoLinkEither};
const char* const kNamingNames[] = {
    "as this system", "no rename without replacing", "no hard links either"};

// Counts the calls of every operation and fails the one asked for.
struct Injector {
  SystemCalls real;
  std::atomic<int> counts[kOpCount];
  int failOp = -1;
  int failCall = 0;
  // Every later call of failOp fails too; with everything, every later
  // call of any operation, as a disk that has gone away fails.
  bool persistent = false;
  bool everything = false;
  bool failing = false;        // the first failure has happened
  bool removalFailed = false;  // a removeFile call was failed
  std::string failedPath;      // the path of a failed call that had one
  std::string hiddenPath;      // left out of every directory listing
  // Where set, only an openRead of this path fails, with this system error
  // as its reason (0: the sweep's own words; kNotPlain: what a folder, a
  // FIFO or a device gives).
  std::string openFailPath;
  int64_t failError = 0;
  static constexpr int64_t kNotPlain = -1;
  // Where set, once the first failure has happened every closeFile fails
  // too, with this system error (the file is closed all the same).
  int64_t closeError = 0;
  std::function<void()> beforeWriting;  // runs when the output is created
  Naming naming = Naming::kAsThisSystem;

  void reset() {
    for (std::atomic<int>& count : counts) {
      count = 0;
    }
    failOp = -1;
    failCall = 0;
    persistent = false;
    everything = false;
    failing = false;
    removalFailed = false;
    failedPath.clear();
    injected.clear();
    hiddenPath.clear();
    openFailPath.clear();
    failError = 0;
    closeError = 0;
    beforeWriting = nullptr;
    naming = Naming::kAsThisSystem;
  }
  // The words of the first failure injected since reset().
  std::string injected;
  std::mutex injectedLock;

  // Whether this call of `op` fails; `call` is its number.
  bool shouldFail(int op, int& call) {
    call = ++counts[op];
    bool fail =
        (op == failOp && (persistent ? call >= failCall : call == failCall)) ||
        (everything && failing);
    failing = failing || fail;
    removalFailed = removalFailed || (fail && op == kRemoveFile);
    return fail;
  }
  // The failure of call `call` of `op`, with words of its own (or the
  // system error asked for), noted as injected.
  platform::Status failure(int op, int call) {
    platform::Status status;
    if (failError == kNotPlain) {
      status = platform::Status::failure(platform::kNotAPlainFile,
                                         platform::Status::Kind::kNoFile);
    } else if (failError != 0) {
      status = platform::Status::systemError(failError, kOpNames[op]);
    } else {
      status = platform::Status::failure(std::string(kInjectedReason) + ": " +
                                         kOpNames[op] + " call " +
                                         std::to_string(call));
    }
    std::lock_guard<std::mutex> lock(injectedLock);
    if (injected.empty()) {
      injected = status.reason();
    }
    return status;
  }
};
Injector injector;

template <typename... A>
void noteFailedPath(A&&...) {}
template <typename... A>
void noteFailedPath(const std::string& path, A&&...) {
  injector.failedPath = path;
}

template <typename... A>
void hide(A&&...) {}
void hide(const std::string& pattern, std::vector<std::string>& names) {
  std::string directory =
      pattern.substr(0, pattern.rfind(platform::kPathSeparator) + 1);
  for (size_t i = names.size(); i-- > 0;) {
    if (directory + names[i] == injector.hiddenPath) {
      names.erase(names.begin() + static_cast<long>(i));
    }
  }
}

template <typename... A>
bool opens(const std::string& wanted, const std::string& path, A&&...) {
  return path.size() >= wanted.size() &&
         path.compare(path.size() - wanted.size(), wanted.size(), wanted) == 0;
}

template <typename T>
struct Hook;
template <typename R, typename... A>
struct Hook<R (*SystemCalls::*)(A...)> {
  template <R (*SystemCalls::*Member)(A...), int Op>
  static R call(A... args) {
    if constexpr (Op == kCreateNew) {
      if (injector.beforeWriting) {
        injector.beforeWriting();
      }
    }
    if constexpr (Op == kCloseFile) {
      if (injector.failing && injector.closeError != 0) {
        (void)(injector.real.*Member)(args...);  // closed all the same
        return platform::Status::systemError(injector.closeError, "close");
      }
    }
    // A file system that cannot name a file some way says so at once.
    if constexpr (Op == kNameOpenFile || Op == kRenameNoReplace ||
                  Op == kLinkFile) {
      if ((Op != kLinkFile && injector.naming != Naming::kAsThisSystem) ||
          injector.naming == Naming::kNoLinkEither) {
        ++injector.counts[Op];
        return platform::Status::failure("not on this file system",
                                         platform::Status::Kind::kUnsupported);
      }
    }
    bool fail;
    int call = 0;
    if constexpr (Op == kOpenRead) {
      fail = injector.openFailPath.empty()
                 ? injector.shouldFail(Op, call)
                 : (call = ++injector.counts[Op],
                    opens(injector.openFailPath, args...));
    } else {
      fail = injector.shouldFail(Op, call);
    }
    if (fail) {
      noteFailedPath(args...);
      if constexpr (Op == kCloseFile) {
        (void)(injector.real.*Member)(args...);  // closed, said to have failed
      }
      return injector.failure(Op, call);
    }
    if constexpr (std::is_void_v<R>) {
      (injector.real.*Member)(args...);
    } else {
      R result = (injector.real.*Member)(args...);
      if constexpr (Op == kFindFiles) {
        hide(args...);
      }
      return result;
    }
  }
};
#define LOGWELD_HOOK(member, op)        \
  platform::systemCalls.member = &Hook< \
      decltype(&SystemCalls::member)>::template call<&SystemCalls::member, op>

// Hooks every entry of platform::systemCalls, over `base`.
void installHooks(const SystemCalls& base) {
  injector.real = base;
  LOGWELD_HOOK(openRead, kOpenRead);
  LOGWELD_HOOK(read, kRead);
  LOGWELD_HOOK(closeFile, kCloseFile);
  LOGWELD_HOOK(createNew, kCreateNew);
  LOGWELD_HOOK(write, kWrite);
  LOGWELD_HOOK(finishFile, kFinishFile);
  LOGWELD_HOOK(nameOpenFile, kNameOpenFile);
  LOGWELD_HOOK(keepFile, kKeepFile);
  LOGWELD_HOOK(pathExists, kPathExists);
  LOGWELD_HOOK(removeFile, kRemoveFile);
  LOGWELD_HOOK(renameNoReplace, kRenameNoReplace);
  LOGWELD_HOOK(linkFile, kLinkFile);
  LOGWELD_HOOK(renameFile, kRenameFile);
  LOGWELD_HOOK(syncDirectory, kSyncDirectory);
  LOGWELD_HOOK(findFiles, kFindFiles);
  LOGWELD_HOOK(openTrace, kOpenTrace);
}
#undef LOGWELD_HOOK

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

class FailureSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(fs::u8path(dir_.path() + "bin"));
    for (const auto& [name, bytes] : kTree) {
      fs::path path = fs::u8path(dir_.path() + name);
      fs::create_directories(path.parent_path());
      writeWholeFile(path.string(), bytes);
    }
    writeWholeFile(dir_.path() + "enter", "\n\n\n");
    installHooks(platform::systemCalls);
    injector.reset();
    // Found files scanned one after another, in the searching thread: each
    // call of each operation is the same one in every run.
    scanWorkers = 1;
  }
  void TearDown() override {
    injector.reset();
    scanWorkers = 0;
  }

  std::string path(const std::string& name) const {
    return (fs::u8path(dir_.path()) / fs::u8path(name))
        .make_preferred()
        .string();
  }

  Outcome run() {
    fs::remove(path("Playfile.log"));
    fs::remove(path("bin/SpliceTrace.txt"));
    resetRunState();
    std::string program = path("bin/logweld");
    std::string named = path("Record003.log");
    char* argv[] = {program.data(), named.data(), nullptr};
    Outcome outcome;
    {
      // Standard input answers the prompts; the error stream goes to a file.
      std::freopen(path("enter").c_str(), "r", stdin);
      StderrCapture errors(path("bin/stderr"));
      outcome.exitCode = runLogweld(2, argv);
      outcome.errors = errors.text();
      // Let go of the file, which Windows would not remove while open.
      std::freopen(kNullDevice, "r", stdin);
    }
    outcome.traceMade = fs::exists(path("bin/SpliceTrace.txt"));
    outcome.trace =
        withoutCarriageReturns(readWholeFile(path("bin/SpliceTrace.txt")));
    outcome.playfileMade = fs::exists(path("Playfile.log"));
    outcome.playfile = readWholeFile(path("Playfile.log"));
    for (const auto& entry :
         fs::recursive_directory_iterator(fs::u8path(dir_.path()))) {
      std::string name =
          fs::relative(entry.path(), fs::u8path(dir_.path())).generic_string();
      if (entry.is_directory() || name.rfind("bin/", 0) == 0 ||
          name == "enter" || name == "Playfile.log") {
        continue;
      }
      auto known = kTree.find(name);
      if (known == kTree.end()) {
        outcome.strays.push_back(name);
      } else if (readWholeFile(entry.path().string()) != known->second) {
        outcome.changed.push_back(name);
      }
    }
    return outcome;
  }

  // The bodies of the two sweeps, for a file system that names files as
  // `naming` says.
  void sweepEveryCallInTurn(Naming naming);
  void sweepEveryCallFromThenOn(Naming naming);

  RestoreSystemCalls restore_;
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
    case kOpenRead:
      return startsWith("Cannot open ");
    case kRead:
    case kFindFiles:
      return startsWith("Error reading ");
    case kCreateNew:
      return message == "Cannot open 'Playfile.log' for writing.";
    case kPathExists:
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
  int calls[kOpCount];
  for (int op = 0; op < kOpCount; ++op) {
    calls[op] = injector.counts[op];
  }

  int points = 0;
  int failedRuns = 0;
  for (int op = 0; op < kOpCount; ++op) {
    for (int call = 1; call <= calls[op]; ++call) {
      SCOPED_TRACE(::testing::Message()
                   << kOpNames[op] << " call " << call << " failed");
      injector.reset();
      injector.naming = naming;
      injector.failOp = op;
      injector.failCall = call;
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
        EXPECT_EQ(injector.injected, lastReason(failed.errors));
        continue;
      }
      // A file that is there and cannot be opened, the named file, a found
      // one or one of the chain, always ends the run: never a shorter join.
      EXPECT_NE(kOpenRead, op) << failed.errors;
      ASSERT_EQ(0, failed.exitCode) << failed.errors;
      EXPECT_EQ(clean.errors, failed.errors);
      EXPECT_TRUE(failed.playfileMade);
      EXPECT_EQ(clean.playfile, failed.playfile);
      if (op == kOpenTrace) {
        EXPECT_FALSE(failed.traceMade);
      } else {
        EXPECT_EQ(failed.errors, failed.trace);
      }
    }
  }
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
      injector.reset();
      injector.naming = naming;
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
  int calls[kOpCount];
  for (int op = 0; op < kOpCount; ++op) {
    calls[op] = injector.counts[op];
  }
  int points = 0;
  for (bool everything : {false, true}) {
    for (int op = 0; op < kOpCount; ++op) {
      for (int call = 1; call <= calls[op]; ++call) {
        SCOPED_TRACE(::testing::Message()
                     << kOpNames[op] << " calls from " << call << " failed"
                     << (everything ? ", and every later call" : ""));
        injector.reset();
        injector.naming = naming;
        injector.failOp = op;
        injector.failCall = call;
        injector.persistent = true;
        injector.everything = everything;
        const Outcome failed = run();
        ++points;
        EXPECT_EQ(std::vector<std::string>{}, failed.changed);
        for (const std::string& stray : failed.strays) {
          EXPECT_TRUE(injector.removalFailed) << stray;
          EXPECT_NE(std::string::npos, stray.find("Playfile.log.")) << stray;
          // Named where it was left, with why.
          EXPECT_NE(std::string::npos,
                    failed.errors.find("Cannot remove '" + stray + "'.\n  " +
                                       kInjectedReason))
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
          EXPECT_TRUE(!saysLeft || injector.removalFailed);
          // The reason is an injected failure's own, never another's
          // (the refusal of an existing output gives none).
          if (lastMessage(failed.errors) != "You must delete it yourself!") {
            EXPECT_EQ(0u, reason.rfind(std::string(kInjectedReason) + ": ", 0))
                << reason << "\n"
                << failed.errors;
          }
          if (!everything) {
            EXPECT_TRUE(expectedMessage(op, lastMessage(failed.errors)))
                << lastMessage(failed.errors);
          }
          continue;
        }
        ASSERT_EQ(0, failed.exitCode) << failed.errors;
        ASSERT_TRUE(failed.playfileMade);
        EXPECT_EQ(clean.errors, failed.errors);
        EXPECT_EQ(clean.playfile, failed.playfile);
        if (op != kOpenTrace) {
          EXPECT_EQ(failed.errors, failed.trace);
        }
      }
    }
  }
  std::printf("failure sweep, persistent (%s): %d failure points\n",
              kNamingNames[static_cast<int>(naming)], points);
  EXPECT_GT(points, kOpCount);
}

TEST_F(FailureSweep, EveryCallFailedFromThenOnEndsCleanOrFailsLeavingNothing) {
  for (Naming naming : kNamings) {
    SCOPED_TRACE(kNamingNames[static_cast<int>(naming)]);
    injector.reset();
    injector.naming = naming;
    sweepEveryCallFromThenOn(naming);
  }
}

// A found file whose open fails: passed over as if it were not listed
// when nothing readable is there (gone since the listing, a dangling or
// looping link, a folder or a FIFO), else the run fails with the file's
// name and the system's reason, whatever stage would have needed it.
TEST_F(FailureSweep, FoundFileThatCannotBeOpened) {
  const char kFound[] = "Logs02/Record002.log";
  injector.hiddenPath = path(kFound);
  const Outcome unlisted = run();
  ASSERT_EQ(0, unlisted.exitCode) << unlisted.errors;
  ASSERT_EQ(std::string::npos, unlisted.errors.find("preceeds"));
  struct Case {
    int64_t error;    // the system's error, or Injector::kNotPlain
    bool passedOver;  // else the run fails
  };
  const Case cases[] = {
#ifdef _WIN32
      {ERROR_FILE_NOT_FOUND, true},
      {ERROR_PATH_NOT_FOUND, true},
      {ERROR_CANT_RESOLVE_FILENAME, true},
      {Injector::kNotPlain, true},
      {ERROR_ACCESS_DENIED, false},
      {ERROR_SHARING_VIOLATION, false},  // still held after the wait
      {ERROR_CRC, false},
#else
      {ENOENT, true},  {ENOTDIR, true},
      {ELOOP, true},   {Injector::kNotPlain, true},
      {EACCES, false}, {EIO, false},
      {EPERM, false},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "error " << c.error);
    injector.reset();
    injector.openFailPath = native(kFound);
    injector.failError = c.error;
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
#ifdef _WIN32
  const int64_t kReadError = ERROR_CRC;
  const int64_t kCloseError = ERROR_INVALID_HANDLE;
#else
  const int64_t kReadError = EIO;
  const int64_t kCloseError = EBADF;
#endif
  const int reads = injector.counts[kRead];
  injector.reset();
  injector.failOp = kRead;
  injector.failCall = reads;  // the writer's last read, of Record003.log
  injector.failError = kReadError;
  injector.closeError = kCloseError;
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
    injector.reset();
    injector.beforeWriting = [&] {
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
// (tests/simulated_system.h), which plays the quirks a real one has, with
// one scanning worker and with two. A quirk that a join must bear (no
// rename without replacing, no links either, reads taken in parts) gives
// the plain join; one that must end the run (a read-only folder, a full
// disk, an I/O error at close or at sync, another user's file or folder, a
// file that changes after its scan) ends it with its own reason and leaves
// nothing. On each of those that a join bears, every call is failed in
// turn: the run ends with the injected failure's own words, or with the
// plain join.
class SimulatedSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    injector.reset();
    writeWholeFile(dir_.path() + "enter", "\n\n\n");
  }
  void TearDown() override {
    injector.reset();
    scanWorkers = 0;
  }

  // A fresh simulated system holding the tree in rec/, with `quirks`.
  void makeSystem(const SimulatedSystem::Quirks& quirks) {
    sim_ = std::make_unique<SimulatedSystem>(dir_.path());
    for (const auto& [name, bytes] : kTree) {
      sim_->addFile("rec/" + name, bytes);
    }
    sim_->addFile("bin/placeholder", "");
    sim_->quirks = quirks;
    sim_->install();
    installHooks(platform::systemCalls);
  }

  Outcome run(int workers) {
    resetRunState();
    scanWorkers = workers;
    const std::string sep(1, platform::kPathSeparator);
    std::string program = "bin" + sep + "logweld";
    std::string named = "rec" + sep + "Record003.log";
    char* argv[] = {program.data(), named.data(), nullptr};
    std::string trace = sim_->traceHome() + "SpliceTrace.txt";
    std::remove(trace.c_str());
    Outcome outcome;
    {
      std::freopen((dir_.path() + "enter").c_str(), "r", stdin);
      StderrCapture errors(dir_.path() + "stderr");
      outcome.exitCode = runLogweld(2, argv);
      outcome.errors = errors.text();
      std::freopen(kNullDevice, "r", stdin);
    }
    outcome.traceMade = std::ifstream(trace).good();
    outcome.trace = withoutCarriageReturns(readWholeFile(trace));
    outcome.playfileMade = sim_->exists("rec/Playfile.log");
    outcome.playfile = sim_->file("rec/Playfile.log");
    for (const std::string& path : sim_->files()) {
      if (path.rfind("rec/", 0) != 0 || path == "rec/Playfile.log") {
        continue;
      }
      auto known = kTree.find(path.substr(4));
      if (known == kTree.end()) {
        outcome.strays.push_back(path);
      } else if (sim_->file(path) != known->second) {
        outcome.changed.push_back(path);
      }
    }
    return outcome;
  }

  RestoreSystemCalls restore_;
  ScratchDirectory dir_{"simulated-sweep"};
  std::unique_ptr<SimulatedSystem> sim_;
};

TEST_F(SimulatedSweep, EveryQuirkAndEveryCallFailedInTurn) {
  // The plain join, on a healthy simulated disk.
  makeSystem({});
  const Outcome plain = run(1);
  ASSERT_EQ(0, plain.exitCode) << plain.errors;
  ASSERT_EQ(plain.errors, plain.trace);

  struct Quirk {
    const char* label;
    std::function<void(SimulatedSystem::Quirks&)> make;
    const char* message;  // the run's last message; null: the plain join
    int64_t error;        // its reason's system error (0: `reason`)
    const char* reason;
  };
  const int64_t kReadOnly = SimulatedSystem::kReadOnly,
                kNoSpace = SimulatedSystem::kNoSpace,
                kIo = SimulatedSystem::kIo, kAccess = SimulatedSystem::kAccess;
  const std::string sep(1, platform::kPathSeparator);
  const std::string found = "Logs02" + sep + "Record002.log";
  const Quirk quirks[] = {
      {"healthy", [](auto&) {}, nullptr, 0, nullptr},
      {"no rename without replacing",
       [](auto& q) { q.noRenameNoReplace = true; }, nullptr, 0, nullptr},
      {"no hard links either",
       [](auto& q) {
         q.noRenameNoReplace = true;
         q.noLinks = true;
       },
       nullptr, 0, nullptr},
      {"reads taken 7 bytes at a time", [](auto& q) { q.parts = 7; }, nullptr,
       0, nullptr},
      {"read-only recording folder", [](auto& q) { q.readOnlyFolder = "rec"; },
       "Cannot open 'Playfile.log' for writing.", kReadOnly, nullptr},
      {"disk full", [](auto& q) { q.spaceLeft = 100; },
       "Cannot write 'Playfile.log'.", kNoSpace, nullptr},
      {"I/O error at close", [](auto& q) { q.eioAtClose = true; },
       "Cannot write 'Playfile.log'.", kIo, nullptr},
      {"I/O error at sync", [](auto& q) { q.eioAtSync = true; },
       "Cannot write 'Playfile.log'.", kIo, nullptr},
      {"another user's record file",
       [](auto& q) { q.othersFiles.insert("rec/Logs02/Record002.log"); },
       "Cannot open ", kAccess, nullptr},
      {"another user's Logs folder",
       [](auto& q) { q.othersFiles.insert("rec/Logs02"); }, "Error reading ",
       kAccess, nullptr},
      {"a file changed after its scan",
       [](auto& q) {
         q.onClosed = [](SimulatedSystem& sim, const std::string& path,
                         int closes) {
           if (path == "rec/Logs02/Record002.log" && closes == 1) {
             std::string bytes = sim.file(path);
             bytes[5] ^= 1;
             sim.addFile(path, bytes);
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
      SimulatedSystem::Quirks made;
      quirk.make(made);
      injector.reset();
      makeSystem(made);
      const Outcome alone = run(workers);
      EXPECT_EQ(std::vector<std::string>{}, alone.strays);
      if (!made.onClosed) {  // else the quirk changed a record file itself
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
      int calls[kOpCount];
      for (int op = 0; op < kOpCount; ++op) {
        calls[op] = injector.counts[op];
      }
      for (int op = 0; op < kOpCount; ++op) {
        for (int call = 1; call <= calls[op]; ++call) {
          SCOPED_TRACE(::testing::Message()
                       << kOpNames[op] << " call " << call << " failed");
          injector.reset();
          makeSystem(made);
          injector.failOp = op;
          injector.failCall = call;
          const Outcome failed = run(workers);
          ++points;
          EXPECT_EQ(std::vector<std::string>{}, failed.strays);
          EXPECT_EQ(std::vector<std::string>{}, failed.changed);
          if (failed.exitCode == 1) {
            EXPECT_FALSE(failed.playfileMade);
            EXPECT_EQ(injector.injected, lastReason(failed.errors))
                << failed.errors;
            continue;
          }
          ASSERT_EQ(0, failed.exitCode) << failed.errors;
          EXPECT_EQ(plain.errors, failed.errors);
          EXPECT_EQ(plain.playfile, failed.playfile);
          if (op != kOpenTrace) {
            EXPECT_EQ(failed.errors, failed.trace);
          }
        }
      }
    }
  }
  std::printf("simulated sweep: %d failure points\n", points);
  EXPECT_GT(points, 4 * 2 * kOpCount);
}

}  // namespace
