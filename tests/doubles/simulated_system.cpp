/*
 * Keeps a whole file tree in memory and answers the platform's table of system calls from it,
 * shaped by the settings in `quirks`. State holds the names (each pointing at a shared node, so a
 * link gives one file two names), the set of folders, the open handles and the crash log, all
 * behind one mutex. install() makes this instance the current one and puts the Calls table in
 * platform::systemCalls; every Calls function reaches its state through that pointer, so install()
 * must come before any call, and the last instance installed answers them all. Calls that change
 * what the disk may hold are noted for the crash model, and disk() gives the names and contents as
 * they stand.
 */
#include "tests/doubles/simulated_system.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <utility>

#include "tests/doubles/system_errors.h"

using platform::FileHandle;
using platform::Status;

namespace {

namespace Error = system_error;

// The path defaults to empty, for failures that name no file.
Status failed(int64_t error, const char* call, const std::string& path = "") {
  return Status::systemError(error, call, path);
}

// A path with '/' as its only separator.
std::string normal(std::string path) {
  // Only backslashes are turned; doubled or trailing slashes stay, so "a//b" and "a/b" are
  // different names here.
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// Everything before the last '/': "a/b/c" gives "a/b", and "c" or "/c" give "", the top. The loops
// that walk upward stop on that empty string.
std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

// ASCII letters only; every other byte stays as it is, so such names sort by their bytes alone.
std::string capitals(std::string name) {
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return name;
}

}  // namespace

// One per simulated system. A Node is a file's contents; its `index` plays the part of an inode
// number and `version` takes the clock's next value at each change, serving as the modification
// time.
struct SimulatedSystem::State {
  struct Node {
    std::string bytes;
    uint64_t index = 0;
    int64_t version = 0;
  };
  // One handle's record: `position` advances with reads; `writing` is set only for handles made by
  // createNew.
  struct Open {
    std::string path;
    std::shared_ptr<Node> node;
    uint64_t position = 0;
    bool writing = false;
    bool goesAtClose = false;  // Windows: marked for removal
  };
  using Names = std::map<std::string, std::shared_ptr<Node>>;
  // Every field below is read and changed only under this lock, including by the test helpers.
  std::mutex lock;  // scans run on several threads
  Names files;
  std::set<std::string> folders;
  crash::Log log;  // the calls that change what the disk may hold
  std::map<FileHandle, Open> open;
  // Each handle is numbered once and never reused by this instance.
  FileHandle nextHandle = 100;
  // Files are numbered from 1; findFiles gives folders 0, which the FAT order relies on.
  uint64_t nextIndex = 1;
  int64_t clock = 1;
  // Bytes accepted by write across all files, measured against quirks.spaceLeft.
  uint64_t written = 0;

  // True when `path` or a folder above it is another user's.
  bool others(const Quirks& quirks, const std::string& path) const {
    // Checks the path and each folder above it: "a/b/c" looks up "a/b/c", "a/b" and "a".
    for (std::string at = path; !at.empty(); at = folderOf(at)) {
      if (quirks.othersFiles.count(at) != 0) {
        return true;
      }
    }
    return false;
  }
  void makeFolders(const std::string& path) {
    // Adds every folder above the path but not the path itself: "a/b/f" adds "a/b" and "a".
    for (std::string at = folderOf(path); !at.empty(); at = folderOf(at)) {
      folders.insert(at);
    }
  }
  // Notes a call for the crash model.
  void note(crash::Op::Kind kind, const std::string& path,
            const std::string& to = "", uint64_t file = 0) {
    crash::Op op;
    op.kind = kind;
    op.path = path;
    op.to = to;
    op.file = file;
    log.push_back(std::move(op));
  }
  // Gives the node with a fresh version, or null for an unknown path, so appendTo and truncate
  // leave unknown paths alone.
  std::shared_ptr<Node> changed(const std::string& path) {
    auto found = files.find(normal(path));
    if (found == files.end()) {
      return nullptr;
    }
    found->second->version = clock++;
    return found->second;
  }
};

namespace {

// The instance whose state the table's calls use; set by install().
SimulatedSystem* current = nullptr;

}  // namespace

SimulatedSystem::SimulatedSystem(std::string traceHome)
    : state_(new State), traceHome_(std::move(traceHome)) {}

// Clears the pointer only where it is this instance, so destroying an older one leaves a later
// install in place.
SimulatedSystem::~SimulatedSystem() {
  if (current == this) {
    current = nullptr;
  }
}

// Setup from outside the table: not noted in the crash log. An existing name gets a new node with
// a new index, while handles open on the old node keep reading the old bytes.
void SimulatedSystem::addFile(const std::string& path,
                              const std::string& bytes) {
  std::lock_guard<std::mutex> lock(state_->lock);
  std::string name = normal(path);
  auto node = std::make_shared<State::Node>();
  node->bytes = bytes;
  node->index = state_->nextIndex++;
  node->version = state_->clock++;
  state_->files[name] = node;
  state_->makeFolders(name);
}

std::string SimulatedSystem::normalPath(const std::string& path) {
  return normal(path);
}

void SimulatedSystem::appendTo(const std::string& path,
                               const std::string& bytes) {
  std::lock_guard<std::mutex> lock(state_->lock);
  if (auto node = state_->changed(path)) {
    node->bytes += bytes;
  }
}

// Only shortens: a size beyond the end leaves the file as it is.
void SimulatedSystem::truncate(const std::string& path, size_t size) {
  std::lock_guard<std::mutex> lock(state_->lock);
  if (auto node = state_->changed(path)) {
    node->bytes.resize(std::min(size, node->bytes.size()));
  }
}

// Two names sharing a node give two names with one index and one entry of contents.
crash::Disk SimulatedSystem::disk() const {
  std::lock_guard<std::mutex> lock(state_->lock);
  crash::Disk disk;
  for (const auto& [name, node] : state_->files) {
    disk.names[name] = node->index;
    disk.files[node->index] = node->bytes;
  }
  return disk;
}

crash::Log SimulatedSystem::crashLog() const {
  std::lock_guard<std::mutex> lock(state_->lock);
  return state_->log;
}

std::string SimulatedSystem::file(const std::string& path) const {
  std::lock_guard<std::mutex> lock(state_->lock);
  auto found = state_->files.find(normal(path));
  return found == state_->files.end() ? "" : found->second->bytes;
}

bool SimulatedSystem::exists(const std::string& path) const {
  std::lock_guard<std::mutex> lock(state_->lock);
  std::string name = normal(path);
  return state_->files.count(name) != 0 || state_->folders.count(name) != 0;
}

std::vector<std::string> SimulatedSystem::files() const {
  std::lock_guard<std::mutex> lock(state_->lock);
  std::vector<std::string> names;
  for (const auto& entry : state_->files) {
    names.push_back(entry.first);
  }
  return names;
}

// The operations of the table, over the system installed last: each one
// as the platform's of its name does it (platform/platform.h), on the
// tree in memory.
struct SimulatedSystem::Calls {
  // Both dereference `current`, so every call needs install() to have run on a living instance.
  static State& s() { return *current->state_; }
  static const Quirks& q() { return current->quirks; }
  // The failure of the step `step` on `name`, where it is the one made
  // to fail.
  static Status stepFails(const char* step, const std::string& name) {
    // A step matches when its name is the fault's and the fault's path, made normal, appears
    // anywhere inside the name.
    const Quirks::StepFault& fault = q().stepFault;
    if (fault.step == step &&
        name.find(normal(fault.path)) != std::string::npos) {
      return Status::systemError(fault.error, step, name);
    }
    return Status();
  }

  static Status openRead(const std::string& path, FileHandle& file,
                         platform::FileIdentity& identity) {
    // Checks run in the platform's order: the stat step, another user's path, a folder, a missing
    // file, then the open and fstat steps, so a test can fail each in turn.
    std::lock_guard<std::mutex> guard(s().lock);
    std::string name = normal(path);
    // As the platform's: a look, the open, a look at the open file.
    if (Status step = stepFails("stat", name); !step.ok()) {
      return step;
    }
    if (s().others(q(), name)) {
      return failed(Error::kAccess, "open", path);
    }
    if (s().folders.count(name) != 0) {
      return Status::failure(platform::kNotAPlainFile, Status::Kind::kNoFile);
    }
    auto found = s().files.find(name);
    if (found == s().files.end()) {
      return failed(Error::kNoEntry, "open", path);
    }
    for (const char* step : {"open", "fstat"}) {
      if (Status failedStep = stepFails(step, name); !failedStep.ok()) {
        return failedStep;
      }
    }
    file = s().nextHandle++;
    s().open[file] = State::Open{name, found->second, 0, false};
    // The device number is fixed, so files differ in identity only by index, size and version.
    identity.device = 7;
    identity.index = found->second->index;
    identity.size = found->second->bytes.size();
    identity.modified = found->second->version;
    identity.known = true;
    return Status();
  }
  // The end of the file is a success with `got` 0; at() throws for a handle that is not open.
  static Status read(FileHandle file, char* buffer, size_t size, size_t& got) {
    std::lock_guard<std::mutex> guard(s().lock);
    State::Open& open = s().open.at(file);
    const std::string& bytes = open.node->bytes;
    got = 0;
    if (open.position < bytes.size()) {
      got = std::min<size_t>(size, bytes.size() - open.position);
      bytes.copy(buffer, got, open.position);
      open.position += got;
    }
    return Status();
  }
  static Status closeFile(FileHandle file) {
    std::lock_guard<std::mutex> guard(s().lock);
    // The record is copied before it is erased, and the handle is gone before any error is
    // returned, so a failing close has still closed.
    State::Open open = s().open.at(file);
    s().open.erase(file);
    if (open.goesAtClose) {
      s().files.erase(open.path);
      s().note(crash::Op::kUnlink, open.path);
    }
    // An error at close comes only for handles made for writing, and only where the quirk asks for
    // it.
    if (open.writing && q().eioAtClose) {
      return failed(Error::kIo, "close", open.path);
    }
    return Status();
  }
  static Status createNew(const std::string& path, FileHandle& file) {
    std::lock_guard<std::mutex> guard(s().lock);
    std::string name = normal(path);
    std::string folder = folderOf(name);
    // A name at the top has an empty folder and skips the check that its folder exists.
    if (!folder.empty() && s().folders.count(folder) == 0) {
      return failed(Error::kNoEntry, "open", path);
    }
    if (folder == normal(q().readOnlyFolder)) {
      return failed(Error::kReadOnly, "open", path);
    }
    if (s().others(q(), folder)) {
      return failed(Error::kAccess, "open", path);
    }
    if (s().files.count(name) != 0 || s().folders.count(name) != 0) {
      return failed(Error::kExists, "open", path);
    }
    if (Status step = stepFails("open", name); !step.ok()) {
      return step;
    }
    auto node = std::make_shared<State::Node>();
    node->index = s().nextIndex++;
    node->version = s().clock++;
    s().files[name] = node;
    file = s().nextHandle++;
    // With goneAtClose the new file is marked for removal when it is closed, unless keepFile or
    // nameOpenFile clears the mark first.
    s().open[file] = State::Open{name, node, 0, true, q().goneAtClose};
    s().note(crash::Op::kCreate, name, "", node->index);
    return Status();
  }
  // The simulated file systems have no file without a name: their power
  // cuts are those of the named temporary file (the real kernels' test,
  // make crash-test, covers the unnamed one).
  static Status createUnnamed(const std::string&, FileHandle&) {
    return Status::failure("no file without a name",
                           Status::Kind::kUnsupported);
  }
  static Status write(FileHandle file, const char* data, size_t size) {
    std::lock_guard<std::mutex> guard(s().lock);
    State::Open& open = s().open.at(file);
    // What fits is written, then the disk is full.
    size_t fits = static_cast<size_t>(
        std::min<uint64_t>(size, q().spaceLeft - s().written));
    s().written += fits;
    crash::Op op;
    op.kind = crash::Op::kWrite;
    op.file = open.node->index;
    op.offset = open.node->bytes.size();
    op.bytes.assign(data, fits);
    s().log.push_back(std::move(op));
    open.node->bytes.append(data, fits);
    open.node->version = s().clock++;
    return fits < size ? failed(Error::kNoSpace, "write", open.path) : Status();
  }
  static void startWriteback(FileHandle, uint64_t, uint64_t) {}
  static Status finishFile(FileHandle file) {
    std::lock_guard<std::mutex> guard(s().lock);
    State::Open& open = s().open.at(file);
    // A failed sync notes nothing, so the crash model treats the file as never synced.
    if (q().eioAtSync) {
      return failed(Error::kIo, "fsync", open.path);
    }
    s().note(crash::Op::kSyncFile, open.path, "", open.node->index);
    return Status();
  }
  static Status nameOpenFile(FileHandle file, platform::FileMade,
                             const std::string& to) {
    // Without nameThroughHandle the caller is told at once that naming by handle is lacking.
    if (!q().nameThroughHandle) {
      return Status::failure("named by path", Status::Kind::kUnsupported);
    }
    std::string from;
    {
      // The lock is let go before move(), which takes the same non-recursive mutex itself.
      std::lock_guard<std::mutex> guard(s().lock);
      from = s().open.at(file).path;
    }
    // byPath false: a rename through a handle is never written through.
    Status status =
        move(from, to, false, false, "SetFileInformationByHandle", false);
    if (status.ok()) {
      std::lock_guard<std::mutex> guard(s().lock);
      State::Open& open = s().open.at(file);
      open.path = normal(to);
      // Once named, the file stays at close even where it was marked to go.
      open.goesAtClose = false;
    }
    return status;
  }
  static Status keepFile(FileHandle file) {
    std::lock_guard<std::mutex> guard(s().lock);
    s().open.at(file).goesAtClose = false;
    return Status();
  }
  static Status pathExists(const std::string& path, bool& exists) {
    std::lock_guard<std::mutex> guard(s().lock);
    std::string name = normal(path);
    exists = s().files.count(name) != 0 || s().folders.count(name) != 0;
    return Status();
  }
  // Whether `name` may be given or taken away in its folder.
  static Status mayChange(const std::string& name, const char* call) {
    if (folderOf(name) == normal(q().readOnlyFolder)) {
      return failed(Error::kReadOnly, call, name);
    }
    if (s().others(q(), name)) {
      return failed(Error::kAccess, call, name);
    }
    return Status();
  }
  static Status removeFile(const std::string& path) {
    std::lock_guard<std::mutex> guard(s().lock);
    std::string name = normal(path);
    Status may = mayChange(name, "unlink");
    if (!may.ok()) {
      return may;
    }
    // Only files are removed: a folder's name gives "no entry". Removing one of two linked names
    // leaves the node under the other.
    if (s().files.erase(name) == 0) {
      return failed(Error::kNoEntry, "unlink", path);
    }
    s().note(crash::Op::kUnlink, name);
    return Status();
  }
  // A rename (or with `keepSource` a link); `byPath` where the platform
  // names it by its path, which Windows writes through.
  static Status move(const std::string& from, const std::string& to,
                     bool replace, bool keepSource, const char* call,
                     bool byPath = true) {
    std::lock_guard<std::mutex> guard(s().lock);
    std::string source = normal(from);
    std::string target = normal(to);
    // Only the target is checked for permission; the source only has to exist.
    Status may = mayChange(target, call);
    if (!may.ok()) {
      return may;
    }
    auto found = s().files.find(source);
    if (found == s().files.end()) {
      return failed(Error::kNoEntry, call, from);
    }
    // Without `replace` a name taken by a file or a folder refuses, so renaming a file onto itself
    // fails too; with it the old node at the target is dropped.
    if (!replace &&
        (s().files.count(target) != 0 || s().folders.count(target) != 0)) {
      return failed(Error::kExists, call, to);
    }
    std::shared_ptr<State::Node> node = found->second;
    if (!keepSource) {
      s().files.erase(found);
    }
    s().files[target] = node;
    s().note(keepSource ? crash::Op::kLink : crash::Op::kRename, source, target,
             node->index);
    // Set on the entry just noted, the rename or link above.
    s().log.back().writeThrough = byPath && q().movesWrittenThrough;
    // Handles open under the old name follow a rename; a link leaves them where they are.
    for (auto& open : s().open) {
      if (!keepSource && open.second.path == source) {
        open.second.path = target;
      }
    }
    return Status();
  }
  static Status renameNoReplace(const std::string& from,
                                const std::string& to) {
    return move(from, to, false, false, "renameat2");
  }
  static Status linkFile(const std::string& from, const std::string& to) {
    return move(from, to, false, true, "link");
  }
  static Status renameFile(const std::string& from, const std::string& to) {
    return move(from, to, true, false, "rename");
  }
  static Status syncDirectory(const std::string& directory) {
    std::lock_guard<std::mutex> guard(s().lock);
    std::string folder = normal(directory);
    // Trailing slashes go, so "logs/" and "logs" note the same folder.
    while (!folder.empty() && folder.back() == '/') {
      folder.pop_back();
    }
    // With both quirks as they are by default, sync all is noted before the folder's sync;
    // noFolderSync leaves the folder's out.
    if (q().fileSystemSyncedFirst) {
      s().note(crash::Op::kSyncAll, folder);
    }
    if (!q().noFolderSync) {
      s().note(crash::Op::kSyncFolder, folder);
    }
    return Status();
  }
  static Status findFiles(const std::string& pattern,
                          std::vector<std::string>& names) {
    std::lock_guard<std::mutex> guard(s().lock);
    std::string normalPattern = normal(pattern);
    std::string folder = folderOf(normalPattern);
    std::string wildcard =
        normalPattern.substr(folder.empty() ? 0 : folder.size() + 1);
    if (s().others(q(), folder)) {
      return failed(Error::kAccess, "opendir", folder);
    }
    // The entries, files and folders, in the order the file system lists
    // them (a folder counts as made before the files in it).
    std::vector<std::pair<std::string, uint64_t>> entries;
    // A folder that does not exist lists nothing and still succeeds.
    const size_t skip = folder.empty() ? 0 : folder.size() + 1;
    for (const auto& entry : s().files) {
      if (folderOf(entry.first) == folder) {
        entries.emplace_back(entry.first.substr(skip), entry.second->index);
      }
    }
    for (const std::string& inner : s().folders) {
      if (folderOf(inner) == folder) {
        entries.emplace_back(inner.substr(skip), 0);
      }
    }
    const Listing listing = q().listing;
    // Under kFat entries sort by index, so folders, at 0, come first and files in the order made.
    // Otherwise names compare in capitals and then by bytes: "b", "B", "a" become "a", "B", "b".
    std::stable_sort(entries.begin(), entries.end(),
                     [listing](const auto& a, const auto& b) {
                       switch (listing) {
                         case Listing::kFat:
                           return a.second < b.second;
                         default:  // kPosix, kNtfs: in capitals, then bytes
                           return capitals(a.first) != capitals(b.first)
                                      ? capitals(a.first) < capitals(b.first)
                                      : a.first < b.first;
                       }
                     });
    for (const auto& entry : entries) {
      // Filtered as the platform's own listing filters.
      if (platform::matchesWildcard(wildcard, entry.first,
                                    platform::kNameLetterCase)) {
        names.push_back(entry.first);
      }
    }
    return Status();
  }
  // A folder is known by its place among the folders: no folder has a
  // second name here.
  static Status folderIdentity(const std::string& path,
                               platform::FileIdentity& identity) {
    std::lock_guard<std::mutex> guard(s().lock);
    identity = platform::FileIdentity();
    std::string name = normal(path);
    // A trailing "/." is dropped, so "logs/." and "logs" are the same folder.
    if (name.size() >= 2 && name.compare(name.size() - 2, 2, "/.") == 0) {
      name.resize(name.size() - 2);
    }
    auto found = s().folders.find(name);
    if (found == s().folders.end()) {
      return failed(Error::kNoEntry, "stat", name);
    }
    identity.device = 1;
    // The index is one more than the folder's place in the sorted set, so it shifts when a folder
    // sorting before it is added.
    identity.index =
        1 + static_cast<uint64_t>(std::distance(s().folders.begin(), found));
    identity.known = true;
    return Status();
  }
  static Status openTrace(const std::string& path, platform::TraceFolder,
                          std::FILE*& file) {
    std::string name = normal(path);
    // Only the last part of the path is kept: "a/b/t.log" opens traceHome followed by "t.log",
    // with no separator added between them.
    name = name.substr(name.rfind('/') + 1);
    file = std::fopen((current->traceHome() + name).c_str(), "w");
    return file != nullptr ? Status() : Status::failure("no trace");
  }
};

platform::SystemCalls SimulatedSystem::installedCalls() {
  // Zeroed first, then each entry of the table is filled from Calls.
  platform::SystemCalls table{};
  table.openRead = Calls::openRead;
  table.read = Calls::read;
  table.closeFile = Calls::closeFile;
  table.createNew = Calls::createNew;
  table.createUnnamed = Calls::createUnnamed;
  table.write = Calls::write;
  table.startWriteback = Calls::startWriteback;
  table.finishFile = Calls::finishFile;
  table.nameOpenFile = Calls::nameOpenFile;
  table.keepFile = Calls::keepFile;
  table.pathExists = Calls::pathExists;
  table.removeFile = Calls::removeFile;
  table.renameNoReplace = Calls::renameNoReplace;
  table.linkFile = Calls::linkFile;
  table.renameFile = Calls::renameFile;
  table.syncDirectory = Calls::syncDirectory;
  table.findFiles = Calls::findFiles;
  table.folderIdentity = Calls::folderIdentity;
  table.openTrace = Calls::openTrace;
  return table;
}

void SimulatedSystem::install() {
  current = this;
  platform::systemCalls = installedCalls();
}
