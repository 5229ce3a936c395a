/*
 * Lays a hook over each entry of platform::systemCalls that counts and logs the call, asks
 * shouldFail whether to fail it, and either returns a made-up failure or passes the call to the
 * table that was installed below it. The first install saves the original table and the destructor
 * puts it back. reset() clears the counters and every setting. The hooks reach the layer through
 * one shared pointer, and read and close calls learn their file's path from a shared map of open
 * handles, so failPath can match them too.
 */
#include "tests/fault_layer.h"

#include <map>
#include <type_traits>
#include <utility>

using platform::FileHandle;
using platform::Status;
using platform::SystemCalls;

// Indexed by Op in failure() and note(), so the order of these names follows the numbering of Op.
const char* const FaultLayer::kOpNames[kOpCount] = {
    "openRead",   "read",          "closeFile",       "createNew",
    "write",      "finishFile",    "nameOpenFile",    "keepFile",
    "pathExists", "removeFile",    "renameNoReplace", "linkFile",
    "renameFile", "syncDirectory", "findFiles",       "openTrace"};
const char FaultLayer::kReason[] = "failed by the sweep";

// Every entry of the table is in the layer but startWriteback: an entry
// added to the table and not here does not build.
static_assert(sizeof(SystemCalls) ==
                  (FaultLayer::kOpCount + 1) * sizeof(void (*)()),
              "every system call is in the fault layer");

namespace {

// The layer installed last. Every hook reads its settings and counters through this pointer.
FaultLayer* current = nullptr;
// The paths of the files open now, by handle, so that a read or a close
// can be told which file it is of.
std::mutex openLock;
// An entry is added when openRead or createNew succeeds and is erased at closeFile.
std::map<FileHandle, std::string> openPaths;

// The path a call is about: its own, or that of the open file it is given.
template <typename... A>
std::string pathOf(const std::string& path, A&&...) {
  return path;
}
template <typename... A>
std::string pathOf(FileHandle file, A&&...) {
  // Hooks may run on several threads, so every use of the map takes openLock.
  std::lock_guard<std::mutex> guard(openLock);
  auto found = openPaths.find(file);
  // A handle that was not opened through the layer gives "". endsWith never matches that against a
  // non-empty failPath.
  return found == openPaths.end() ? std::string() : found->second;
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

void hide(const std::string& pattern, std::vector<std::string>& names) {
  if (current->hiddenPath.empty()) {
    return;
  }
  std::string directory =
      pattern.substr(0, pattern.rfind(platform::kPathSeparator) + 1);
  // Walking backwards means an erase never shifts an entry that is still to be checked.
  for (size_t i = names.size(); i-- > 0;) {
    if (directory + names[i] == current->hiddenPath) {
      names.erase(names.begin() + static_cast<long>(i));
    }
  }
}

template <typename T>
struct Hook;
// The pointer-to-member type is taken apart to get the result R and the argument types A.
template <typename R, typename... A>
struct Hook<R (*SystemCalls::*)(A...)> {
  template <R (*SystemCalls::*Member)(A...), FaultLayer::Op Op>
  static R call(A... args) {
    FaultLayer& layer = *current;
    const SystemCalls& below = layer.below();
    // The call is logged before it may be failed, so the log also shows the calls that failed.
    layer.note(Op);
    const std::string path = pathOf(args...);
    if (layer.before) {
      // The number passed is the one shouldFail is about to give this call.
      layer.before(Op, layer.count(Op) + 1, path);
    }
    if constexpr (Op == FaultLayer::kCloseFile) {
      // Forgotten while the handle is still open: once closed, another
      // thread's open may be given the same handle.
      {
        std::lock_guard<std::mutex> guard(openLock);
        openPaths.erase(args...);
      }
      // Once the layer is failing, every close reports closeError, but the handle below is still
      // closed.
      if (layer.closeError != 0 && layer.failing()) {
        (void)(below.*Member)(args...);  // closed all the same
        return Status::systemError(layer.closeError, "close");
      }
    }
    // A file system that cannot name a file some way says so at once.
    if constexpr (Op == FaultLayer::kNameOpenFile ||
                  Op == FaultLayer::kRenameNoReplace ||
                  Op == FaultLayer::kLinkFile) {
      using Naming = FaultLayer::Naming;
      // nameOpenFile and renameNoReplace are refused under any naming other than kAsTheSystem.
      // linkFile is refused only under kNoLinkEither.
      if ((Op != FaultLayer::kLinkFile &&
           layer.naming != Naming::kAsTheSystem) ||
          layer.naming == Naming::kNoLinkEither) {
        int ignored;
        // Still counted, with no path, so a call chosen by number fails as chosen. Otherwise the
        // call reports kUnsupported.
        if (!layer.shouldFail(Op, std::string(), ignored)) {
          return Status::failure("not on this file system",
                                 Status::Kind::kUnsupported);
        }
        return layer.failure(Op, ignored);
      }
    }
    int call = 0;
    if (layer.shouldFail(Op, path, call)) {
      if constexpr (Op == FaultLayer::kCloseFile) {
        (void)(below.*Member)(args...);  // closed, said to have failed
      }
      return layer.failure(Op, call);
    }
    if constexpr (std::is_void_v<R>) {
      (below.*Member)(args...);
    } else if constexpr (Op == FaultLayer::kRead) {
      // With parts 4, a read of 10 bytes asks the system below for only 4.
      auto [file, buffer, size, got] = std::forward_as_tuple(args...);
      return (below.*Member)(
          file, buffer,
          layer.parts > 0 && layer.parts < size ? layer.parts : size, got);
    } else {
      R result = (below.*Member)(args...);
      if constexpr (Op == FaultLayer::kFindFiles) {
        hide(args...);
      }
      if constexpr (Op == FaultLayer::kOpenRead ||
                    Op == FaultLayer::kCreateNew) {
        if (result.ok()) {
          auto arguments = std::forward_as_tuple(args...);
          std::lock_guard<std::mutex> guard(openLock);
          // The second argument is the handle given back and the first is the path.
          openPaths[std::get<1>(arguments)] = std::get<0>(arguments);
        }
      }
      return result;
    }
  }
};

}  // namespace

FaultLayer::FaultLayer() {
  reset();
}

FaultLayer::~FaultLayer() {
  if (installed_) {
    platform::systemCalls = saved_;
  }
  if (current == this) {
    current = nullptr;
  }
}

#define LOGWELD_HOOK(member, op)        \
  platform::systemCalls.member = &Hook< \
      decltype(&SystemCalls::member)>::template call<&SystemCalls::member, op>

// saved_ is taken only on the first install, so the destructor restores the original table. below_
// is whatever table is current, which may be a simulated system installed earlier.
void FaultLayer::install() {
  if (!installed_) {
    saved_ = platform::systemCalls;
    installed_ = true;
  }
  below_ = platform::systemCalls;
  current = this;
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

void FaultLayer::reset() {
  for (std::atomic<int>& count : counts_) {
    count = 0;
  }
  calls_ = 0;
  failOp = -1;
  failCall = 0;
  persistent = false;
  everything = false;
  cutAtCall = 0;
  failError = 0;
  failPath.clear();
  closeError = 0;
  hiddenPath.clear();
  naming = Naming::kAsTheSystem;
  parts = 0;
  before = nullptr;
  log = nullptr;
  failing_ = false;
  removalFailed_ = false;
  std::lock_guard<std::mutex> guard(lock_);
  injected_.clear();
}

std::string FaultLayer::injected() const {
  std::lock_guard<std::mutex> guard(lock_);
  return injected_;
}

// A call is chosen by failPath suffix when failPath is set, and otherwise by its number. With
// failOp kWrite, failCall 3 and persistent set, writes 3, 4 and on fail. With cutAtCall 10, every
// call from the tenth overall fails, whatever its Op.
bool FaultLayer::shouldFail(Op op, const std::string& path, int& call) {
  call = ++counts_[op];
  int overall = ++calls_;
  bool chosen = !failPath.empty()
                    ? endsWith(path, failPath)
                    : (persistent ? call >= failCall : call == failCall);
  bool fail = (op == failOp && chosen) || (everything && failing_) ||
              (cutAtCall > 0 && overall >= cutAtCall);
  if (fail) {
    failing_ = true;
    if (op == kRemoveFile) {
      removalFailed_ = true;
    }
  }
  return fail;
}

// Without a power cut or a set error, the message reads like "failed by the sweep: write call 3".
// Only the first failure is kept in injected_.
Status FaultLayer::failure(Op op, int call) {
  Status status;
  if (powerCut()) {
    status = Status::failure(std::string(kReason) + ": the power went");
  } else if (failError == kNotPlain) {
    status = Status::failure(platform::kNotAPlainFile, Status::Kind::kNoFile);
  } else if (failError != 0) {
    status = Status::systemError(failError, kOpNames[op]);
  } else {
    status = Status::failure(std::string(kReason) + ": " + kOpNames[op] +
                             " call " + std::to_string(call));
  }
  std::lock_guard<std::mutex> guard(lock_);
  if (injected_.empty()) {
    injected_ = status.reason();
  }
  return status;
}

void FaultLayer::note(Op op) {
  if (log != nullptr) {
    std::lock_guard<std::mutex> guard(lock_);
    log->push_back(kOpNames[op]);
  }
}
