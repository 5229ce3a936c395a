#include "splice/temp_file.h"

#include <cstdio>

#include "report/paths.h"
#include "report/report.h"

using platform::Status;
using platform::systemCalls;

TempFile::~TempFile() {
  discard();
}

namespace {

constexpr int kAttempts = 100;

// The name of attempt number `attempt` (0 to kAttempts - 1) of the process
// `processId`.
std::string nameFor(const char* finalName, unsigned long processId,
                    int attempt) {
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, ".%lu-%d.tmp", processId, attempt);
  return finalName + std::string(suffix);
}

}  // namespace

const char kNameTaken[] = "a file of that name exists";

std::string TempFile::longestName(const char* finalName) {
  // A process number takes at most ten digits (a DWORD on Windows; on
  // Linux at most seven).
  return nameFor(finalName, 4294967295UL, kAttempts - 1);
}

bool TempFile::create(const char* finalName) {
  directory_ = baseDirectory;
  if (!joinBase(finalName, finalPath_)) {
    status_ = Status::failure(kPathTooLong);
    return false;
  }
  // No name at all where the file system can: nothing is then left by a
  // kill or a power cut. Where it cannot, or that fails in any way, a named
  // temporary file, whose own failure is the one said.
  file_ = platform::OutputFile::createUnnamed(directory_, status_);
  if (file_) {
    return true;
  }
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string path;
    if (!joinBase(nameFor(finalName, platform::processId(), attempt).c_str(),
                  path)) {
      status_ = Status::failure(kPathTooLong);
      return false;
    }
    // Registered first, so that no moment exists where the file is there
    // and an interruption would leave it.
    platform::removeOnInterrupt(path);
    file_ = platform::OutputFile::createNew(path, status_);
    if (file_) {
      path_ = path;
      return true;
    }
    platform::keepOnInterrupt();
    if (status_.kind() != Status::Kind::kExists) {
      return false;
    }
    // Left behind by an earlier run that had this process number.
  }
  return false;
}

Status TempFile::giveFinalName(bool& named) {
  named = false;
  Status status = systemCalls.renameNoReplace(path_, finalPath_);
  if (status.kind() == Status::Kind::kUnsupported) {
    status = systemCalls.linkFile(path_, finalPath_);
    if (status.ok()) {
      // The file has both names now; the temporary one goes. Where it
      // cannot, path_ still names it, and commit() fails with why.
      named = true;
      Status removed = systemCalls.removeFile(path_);
      if (removed.ok()) {
        path_.clear();
      }
      return removed;
    }
  }
  if (status.kind() == Status::Kind::kUnsupported) {
    bool taken = false;
    status = platform::pathExists(finalPath_, taken);
    if (status.ok()) {
      status = taken ? Status::failure(kNameTaken, Status::Kind::kExists)
                     : systemCalls.renameFile(path_, finalPath_);
    }
  }
  if (status.ok()) {
    named = true;
    path_.clear();  // nothing has the temporary name any more
  }
  return status;
}

TempFile::Commit TempFile::commit() {
  Status status = file_->sync();
  if (!status.ok()) {
    return fail(status);
  }
  status = file_->nameWhileOpen(finalPath_);
  if (status.ok()) {
    path_.clear();  // nothing has the temporary name any more
    // The name on the disk too: on Windows a flush of the renamed file
    // writes its metadata, its new name among it, and no sync of a folder
    // exists there; on Linux it writes the linked file's new link count,
    // and the folder is synced below. Should it fail, the name goes again,
    // as after a failed sync.
    status = file_->sync();
    if (!status.ok()) {
      return failNamed(status);
    }
    Status closed = file_->close(false);
    file_.reset();
    if (!closed.ok()) {
      return failNamed(closed);
    }
  } else if (status.kind() != Status::Kind::kUnsupported) {
    return fail(status);
  } else {
    // Named by path, once closed.
    status = file_->close(true);
    file_.reset();
    if (!status.ok()) {
      return fail(status);
    }
    bool named;
    status = giveFinalName(named);
    if (!status.ok()) {
      // Named, but the temporary name could not be removed: the final name
      // goes again and the run says why, as after a failed sync below.
      return named ? failNamed(status) : fail(status);
    }
  }
  status = systemCalls.syncDirectory(directory_);
  if (!status.ok()) {
    // The name may not survive a power cut: the run fails, and the file it
    // has just named goes again rather than be taken for a durable result.
    return failNamed(status);
  }
  discard();
  return Commit::kDone;
}

TempFile::Commit TempFile::fail(const Status& status) {
  status_ = status.kind() == Status::Kind::kExists
                ? Status::failure(kNameTaken, Status::Kind::kExists)
                : status;
  discard();
  return status.kind() == Status::Kind::kExists ? Commit::kNameTaken
                                                : Commit::kFailed;
}

TempFile::Commit TempFile::failNamed(const Status& status) {
  status_ = status;
  if (!systemCalls.removeFile(finalPath_).ok()) {
    // Complete, but not to be taken for a durable result: say it is there.
    status_ = status_.withMore(kLeftNamedNote);
  } else {
    // The removal made durable as the naming would have been, so that a
    // power cut cannot bring back the named file of a run that failed.
    // Where that sync fails too, the run fails all the same, for `status`.
    (void)systemCalls.syncDirectory(directory_);
  }
  discard();
  return Commit::kFailed;
}

void TempFile::discard() {
  file_.reset();
  if (!path_.empty()) {
    Status removed = systemCalls.removeFile(path_);
    // Gone already (on Windows it went at its closing) is what was wanted;
    // a file that stays is named at once, with why, as nothing else will
    // ever remove it.
    if (!removed.ok() && removed.kind() != Status::Kind::kNoFile) {
      report("Cannot remove '%s'.\n", path_.c_str() + directory_.size());
      reportReason(removed.reason());
    }
    path_.clear();
  }
  platform::keepOnInterrupt();
}
