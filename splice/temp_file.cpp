#include "splice/temp_file.h"

#include <cstdio>

using platform::NameResult;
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

std::string TempFile::longestName(const char* finalName) {
  // A process number takes at most ten digits (a DWORD on Windows; on
  // Linux at most seven).
  return nameFor(finalName, 4294967295UL, kAttempts - 1);
}

bool TempFile::create(const std::string& directory, const char* finalName) {
  directory_ = directory;
  finalPath_ = directory + finalName;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string path =
        directory + nameFor(finalName, platform::processId(), attempt);
    // Registered first, so that no moment exists where the file is there
    // and an interruption would leave it.
    platform::removeOnInterrupt(path);
    file_ = platform::OutputFile::createNew(path);
    if (file_) {
      path_ = path;
      return true;
    }
    platform::keepOnInterrupt();
    reason_ = platform::failureReason();
    if (!platform::pathExists(path)) {
      return false;
    }
    // Left behind by an earlier run that had this process number.
  }
  return false;
}

NameResult TempFile::giveFinalName() {
  NameResult result = systemCalls.renameNoReplace(path_, finalPath_);
  if (result == NameResult::kUnsupported) {
    result = systemCalls.linkFile(path_, finalPath_);
    if (result == NameResult::kDone) {
      // The file has both names now; the temporary one goes. Where it
      // cannot, path_ still names it: commit() fails rather than leave it.
      if (systemCalls.removeFile(path_)) {
        path_.clear();
      }
      return result;
    }
  }
  if (result == NameResult::kUnsupported) {
    result = platform::pathExists(finalPath_)
                 ? NameResult::kExists
                 : systemCalls.renameFile(path_, finalPath_);
  }
  if (result == NameResult::kDone) {
    path_.clear();  // nothing has the temporary name any more
  }
  return result;
}

TempFile::Commit TempFile::commit() {
  if (!file_->sync()) {
    return fail(Commit::kFailed);
  }
  NameResult named = file_->nameWhileOpen(finalPath_);
  if (named == NameResult::kDone) {
    path_.clear();  // nothing has the temporary name any more
    bool closed = file_->close(false);
    file_.reset();
    if (!closed) {
      return failNamed();
    }
  } else if (named != NameResult::kUnsupported) {
    return fail(named == NameResult::kExists ? Commit::kNameTaken
                                             : Commit::kFailed);
  } else {
    // Named by path, once closed.
    bool closed = file_->close(true);
    file_.reset();
    if (!closed) {
      return fail(Commit::kFailed);
    }
    named = giveFinalName();
    if (named != NameResult::kDone) {
      return fail(named == NameResult::kExists ? Commit::kNameTaken
                                               : Commit::kFailed);
    }
    if (!path_.empty()) {
      // Named, but the temporary name could not be removed: the final name
      // goes again and the run says why, as after a failed sync below.
      return failNamed();
    }
  }
  if (!systemCalls.syncDirectory(directory_)) {
    // The name may not survive a power cut: the run fails, and the file it
    // has just named goes again rather than be taken for a durable result.
    return failNamed();
  }
  discard();
  return Commit::kDone;
}

TempFile::Commit TempFile::fail(Commit result) {
  reason_ = result == Commit::kNameTaken ? "a file of that name exists"
                                         : platform::failureReason();
  discard();
  return result;
}

TempFile::Commit TempFile::failNamed() {
  reason_ = platform::failureReason();
  if (!systemCalls.removeFile(finalPath_)) {
    // Complete, but not to be taken for a durable result: say it is there.
    reason_ += kLeftNamedNote;
  }
  discard();
  return Commit::kFailed;
}

void TempFile::discard() {
  file_.reset();
  if (!path_.empty()) {
    systemCalls.removeFile(path_);
    path_.clear();
  }
  platform::keepOnInterrupt();
}
