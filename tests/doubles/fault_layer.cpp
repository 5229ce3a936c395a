#include "tests/doubles/fault_layer.h"

#include <map>
#include <optional>

using platform::FileHandle;
using platform::Status;
using platform::SystemCalls;

const char* const FaultLayer::kOpNames[kOpCount] = {
    "openRead",       "read",       "closeFile",     "createNew",
    "createUnnamed",  "write",      "finishFile",    "nameOpenFile",
    "keepFile",       "pathExists", "removeFile",    "renameNoReplace",
    "linkFile",       "renameFile", "syncDirectory", "findFiles",
    "folderIdentity", "openTrace"};
const char FaultLayer::kReason[] = "failed by the sweep";

// Every entry of the table is in the layer but startWriteback: an entry
// added to the table and not here does not build.
static_assert(sizeof(SystemCalls) ==
                  (FaultLayer::kOpCount + 1) * sizeof(void (*)()),
              "every system call is in the fault layer");

namespace {

FaultLayer* current = nullptr;

// The paths of the files open now, by handle, so that a read or a close
// can be told which file it is of.
std::mutex openLock;
std::map<FileHandle, std::string> openPaths;

// The path of the file open as `file`; "" where the layer did not see it
// opened.
std::string pathOf(FileHandle file) {
  std::lock_guard<std::mutex> guard(openLock);
  auto found = openPaths.find(file);
  return found == openPaths.end() ? std::string() : found->second;
}
std::string pathOf(const std::string& path) {
  return path;
}

// Notes `path` as the file open as `file` once `opened` says it opened
// (called after the open, which sets `file`).
Status remember(Status opened, FileHandle file, const std::string& path) {
  if (opened.ok()) {
    std::lock_guard<std::mutex> guard(openLock);
    openPaths[file] = path;
  }
  return opened;
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The adapters, one for each kind of operation. Each hands the call to the
// one counting core, FaultLayer::intercept, and makes it below only where
// the core did not fail it.

// An operation the layer only counts and fails; the path it is about is
// its own, or that of the open file it is given.
template <typename T>
struct Plain;
template <typename First, typename... Rest>
struct Plain<Status (*SystemCalls::*)(First, Rest...)> {
  template <Status (*SystemCalls::*Member)(First, Rest...), FaultLayer::Op Op>
  static Status call(First first, Rest... rest) {
    if (std::optional<Status> failed = current->intercept(Op, pathOf(first))) {
      return *failed;
    }
    return (current->below().*Member)(first, rest...);
  }

  // A way of naming a file: where the file system lacks it (the layer's
  // `naming`), it says so at once, as a real one does.
  template <Status (*SystemCalls::*Member)(First, Rest...), FaultLayer::Op Op>
  static Status naming(First first, Rest... rest) {
    if (!current->lacks(Op)) {
      return call<Member, Op>(first, rest...);
    }
    if (std::optional<Status> failed = current->intercept(Op, pathOf(first))) {
      return *failed;
    }
    return Status::failure("not on this file system",
                           Status::Kind::kUnsupported);
  }
};

#define LOGWELD_PLAIN(member, op) \
  &Plain<decltype(&SystemCalls::member)>::call<&SystemCalls::member, op>
#define LOGWELD_NAMING(member, op) \
  &Plain<decltype(&SystemCalls::member)>::naming<&SystemCalls::member, op>

// Opens: the file's path is kept by its handle.
Status openRead(const std::string& path, FileHandle& file,
                platform::FileIdentity& identity) {
  if (std::optional<Status> failed =
          current->intercept(FaultLayer::kOpenRead, path)) {
    return *failed;
  }
  Status opened = current->below().openRead(path, file, identity);
  return remember(opened, file, path);
}

Status createNew(const std::string& path, FileHandle& file) {
  if (std::optional<Status> failed =
          current->intercept(FaultLayer::kCreateNew, path)) {
    return *failed;
  }
  Status made = current->below().createNew(path, file);
  return remember(made, file, path);
}

// A file made without a name is known by its folder until it is named.
Status createUnnamed(const std::string& directory, FileHandle& file) {
  if (std::optional<Status> failed =
          current->intercept(FaultLayer::kCreateUnnamed, directory)) {
    return *failed;
  }
  if (current->lacks(FaultLayer::kCreateUnnamed)) {
    return Status::failure("not on this file system",
                           Status::Kind::kUnsupported);
  }
  Status made = current->below().createUnnamed(directory, file);
  return remember(made, file, directory);
}

// A read gives at most `parts` bytes where that is set.
Status read(FileHandle file, char* buffer, size_t size, size_t& got) {
  if (std::optional<Status> failed =
          current->intercept(FaultLayer::kRead, pathOf(file))) {
    return *failed;
  }
  const size_t parts = current->parts;
  return current->below().read(file, buffer,
                               parts > 0 && parts < size ? parts : size, got);
}

// A close closes the file even when it is said to fail; with `closeError`
// every close fails once something has.
Status closeFile(FileHandle file) {
  std::string path;
  {
    // Forgotten while the handle is still open: once closed, another
    // thread's open may be given the same handle.
    std::lock_guard<std::mutex> guard(openLock);
    auto found = openPaths.find(file);
    if (found != openPaths.end()) {
      path = found->second;
      openPaths.erase(found);
    }
  }
  std::optional<Status> failed =
      current->intercept(FaultLayer::kCloseFile, path);
  Status closed = current->below().closeFile(file);
  if (failed) {
    return *failed;
  }
  if (current->closeError != 0 && current->failing()) {
    return Status::systemError(current->closeError, "close");
  }
  return closed;
}

// An open file named through its handle is known by its new name after.
Status nameOpenFile(FileHandle file, platform::FileMade made,
                    const std::string& to) {
  using Naming = Plain<decltype(&SystemCalls::nameOpenFile)>;
  Status named =
      Naming::naming<&SystemCalls::nameOpenFile, FaultLayer::kNameOpenFile>(
          file, made, to);
  return remember(named, file, to);
}

// A listing leaves out `hiddenPath`.
Status findFiles(const std::string& pattern, std::vector<std::string>& names) {
  if (std::optional<Status> failed =
          current->intercept(FaultLayer::kFindFiles, pattern)) {
    return *failed;
  }
  size_t first = names.size();
  Status listed = current->below().findFiles(pattern, names);
  const std::string& hidden = current->hiddenPath;
  if (!hidden.empty()) {
    std::string directory =
        pattern.substr(0, pattern.rfind(platform::kPathSeparator) + 1);
    for (size_t i = names.size(); i-- > first;) {
      if (directory + names[i] == hidden) {
        names.erase(names.begin() + static_cast<long>(i));
      }
    }
  }
  return listed;
}

// The layer's table: what install() puts in systemCalls.
SystemCalls hooks() {
  SystemCalls table = {};
  table.openRead = openRead;
  table.read = read;
  table.closeFile = closeFile;
  table.createNew = createNew;
  table.createUnnamed = createUnnamed;
  table.write = LOGWELD_PLAIN(write, FaultLayer::kWrite);
  table.finishFile = LOGWELD_PLAIN(finishFile, FaultLayer::kFinishFile);
  table.nameOpenFile = nameOpenFile;
  table.keepFile = LOGWELD_PLAIN(keepFile, FaultLayer::kKeepFile);
  table.pathExists = LOGWELD_PLAIN(pathExists, FaultLayer::kPathExists);
  table.removeFile = LOGWELD_PLAIN(removeFile, FaultLayer::kRemoveFile);
  table.renameNoReplace =
      LOGWELD_NAMING(renameNoReplace, FaultLayer::kRenameNoReplace);
  table.linkFile = LOGWELD_NAMING(linkFile, FaultLayer::kLinkFile);
  table.renameFile = LOGWELD_PLAIN(renameFile, FaultLayer::kRenameFile);
  table.syncDirectory =
      LOGWELD_PLAIN(syncDirectory, FaultLayer::kSyncDirectory);
  table.findFiles = findFiles;
  table.folderIdentity =
      LOGWELD_PLAIN(folderIdentity, FaultLayer::kFolderIdentity);
  table.openTrace = LOGWELD_PLAIN(openTrace, FaultLayer::kOpenTrace);
  return table;
}

#undef LOGWELD_PLAIN
#undef LOGWELD_NAMING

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

void FaultLayer::install() {
  if (!installed_) {
    saved_ = platform::systemCalls;
    installed_ = true;
  }
  const SystemCalls layer = hooks();
  // Installed again over itself, the layer keeps what it was laid over
  // (else it would call itself); over a table put in since, it takes that.
  if (platform::systemCalls.read != layer.read) {
    below_ = platform::systemCalls;
  }
  current = this;
  platform::systemCalls = layer;
}

void FaultLayer::reset() {
  for (std::atomic<int>& count : counts_) {
    count = 0;
  }
  failOp = -1;
  failCall = 0;
  persistent = false;
  everything = false;
  failError = 0;
  failNotPlain = false;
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

bool FaultLayer::lacks(Op op) const {
  switch (op) {
    case kCreateUnnamed:
    case kNameOpenFile:
    case kRenameNoReplace:
      return naming != Naming::kAsTheSystem;
    case kLinkFile:
      return naming == Naming::kNoLinkEither;
    default:
      return false;
  }
}

std::optional<Status> FaultLayer::intercept(Op op, const std::string& path) {
  if (log != nullptr) {
    std::lock_guard<std::mutex> guard(lock_);
    log->push_back(kOpNames[op]);
  }
  const int call = ++counts_[op];
  if (before) {
    before(op, call, path);
  }
  const bool chosen = !failPath.empty()
                          ? endsWith(path, failPath)
                          : (persistent ? call >= failCall : call == failCall);
  if (!(op == failOp && chosen) && !(everything && failing_)) {
    return std::nullopt;
  }
  failing_ = true;
  if (op == kRemoveFile) {
    removalFailed_ = true;
  }
  Status status;
  if (failNotPlain) {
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
