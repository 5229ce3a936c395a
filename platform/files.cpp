// The file classes of platform.h, the same on every platform: each call
// goes through systemCalls.
#include <algorithm>
#include <string>

#include "os.h"  // the platform's own, beside this file
#include "platform/platform.h"

namespace platform {

const char kNotAPlainFile[] = "not a plain file";

// Null unless a run sets it; runLogweld points it at showHeldFile for the run and sets it back to
// null afterwards.
void (*heldFileNotice)(const std::string& path) = nullptr;

// Kind and wording come from the platform's reading of the error code; the code, the call's name
// and the path are kept as given.
Status Status::systemError(int64_t code, const char* call,
                           const std::string& path) {
  Status status;
  status.kind_ = os::systemErrorKind(code);
  status.words_ = os::systemErrorText(code);
  status.code_ = code;
  status.call_ = call;
  status.path_ = path;
  return status;
}

namespace {

// All `size` bytes through the platform's writeSome, however many each
// call takes.
Status writeAll(FileHandle file, const char* data, size_t size) {
  // A write that reports success but takes no bytes ends the loop with a failure, so it cannot
  // spin forever on a file that accepts nothing.
  while (size > 0) {
    size_t put = 0;
    Status status = os::writeSome(file, data, size, put);
    if (!status.ok()) {
      return status;
    }
    if (put == 0) {
      return Status::failure("nothing could be written");
    }
    data += put;
    size -= put;
  }
  return Status();
}

constexpr SystemCalls platformCalls() {
  SystemCalls calls{};
  calls.openRead = os::openRead;
  calls.read = os::readSome;
  calls.closeFile = os::closeFile;
  calls.createNew = os::createNew;
  calls.createUnnamed = os::createUnnamed;
  calls.write = writeAll;
  calls.startWriteback = os::startWriteback;
  calls.finishFile = os::finishFile;
  calls.nameOpenFile = os::nameOpenFile;
  calls.keepFile = os::keepFile;
  calls.pathExists = os::pathExists;
  calls.removeFile = os::removeFile;
  calls.renameNoReplace = os::renameNoReplace;
  calls.linkFile = os::linkFile;
  calls.renameFile = os::renameFile;
  calls.syncDirectory = os::syncDirectory;
  calls.findFiles = os::findFiles;
  calls.folderIdentity = os::folderIdentity;
  calls.openTrace = os::openTrace;
  return calls;
}

}  // namespace

// The one table: filled member by member, so that no entry can take
// another's place; a constant, there before any code runs.
SystemCalls systemCalls = platformCalls();

std::unique_ptr<InputFile> InputFile::openRegular(const std::string& path,
                                                  Status& status) {
  FileHandle handle = kNoHandle;
  FileIdentity identity;
  // The handle and identity are filled only on success; on failure the caller gets null and
  // `status` holds the reason.
  status = systemCalls.openRead(path, handle, identity);
  if (!status.ok()) {
    return nullptr;
  }
  return std::unique_ptr<InputFile>(new InputFile(handle, identity));
}

std::unique_ptr<OutputFile> OutputFile::createNew(const std::string& path,
                                                  Status& status) {
  FileHandle handle = kNoHandle;
  status = systemCalls.createNew(path, handle);
  if (!status.ok()) {
    return nullptr;
  }
  return std::unique_ptr<OutputFile>(new OutputFile(handle, FileMade::kNamed));
}

std::unique_ptr<OutputFile> OutputFile::createUnnamed(
    const std::string& directory, Status& status) {
  FileHandle handle = kNoHandle;
  status = systemCalls.createUnnamed(directory, handle);
  if (!status.ok()) {
    return nullptr;
  }
  return std::unique_ptr<OutputFile>(
      new OutputFile(handle, FileMade::kUnnamed));
}

// Only a file never passed to close() is closed here, because close() clears open_ before closing,
// so no handle is closed twice.
OutputFile::~OutputFile() {
  if (open_) {
    // The file is being given up, its failure said already: how its
    // closing went changes nothing.
    (void)systemCalls.closeFile(handle_);
  }
}

Status OutputFile::write(const char* data, size_t size) {
  Status status = systemCalls.write(handle_, data, size);
  if (!status.ok()) {
    return status;
  }
  written_ += size;
  // Writeback of everything since flushedTo_ starts each time another 16 MiB (16 << 20 bytes) has
  // been written. For example, writes of 10 MiB then 8 MiB start writeback of the first 18 MiB
  // after the second write, and flushedTo_ becomes 18 MiB.
  constexpr uint64_t kWritebackStep = 16 << 20;
  if (written_ - flushedTo_ >= kWritebackStep) {
    systemCalls.startWriteback(handle_, flushedTo_, written_ - flushedTo_);
    flushedTo_ = written_;
  }
  return status;
}

Status OutputFile::sync() {
  return systemCalls.finishFile(handle_);
}

Status OutputFile::nameWhileOpen(const std::string& to) {
  return systemCalls.nameOpenFile(handle_, made_, to);
}

// With `keep`, keepFile runs before the handle is closed; its failure is returned in preference to
// the close's.
Status OutputFile::close(bool keep) {
  open_ = false;
  Status kept = keep ? systemCalls.keepFile(handle_) : Status();
  Status closed = systemCalls.closeFile(handle_);
  return kept.ok() ? closed : kept;
}

namespace {

// Only A to Z are folded, so case-blind matching leaves every other byte, including non-ASCII
// ones, compared exactly.
char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

unsigned char upperAscii(char c) {
  return static_cast<unsigned char>(
      c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
}

}  // namespace

// Names are ordered by their capitalised bytes, compared as unsigned so bytes above 127 sort after
// ASCII. Only names equal in capitals fall to plain byte order: "a" comes before "B", and "A"
// before "a".
bool listedBefore(const std::string& a, const std::string& b) {
  auto capitalBefore = [](char x, char y) {
    return upperAscii(x) < upperAscii(y);
  };
  if (std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                   capitalBefore)) {
    return true;
  }
  if (std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(),
                                   capitalBefore)) {
    return false;
  }
  return a < b;  // the same in capitals: byte order (unsigned)
}

bool matchesWildcard(const std::string& wildcard, const std::string& name,
                     LetterCase letters) {
  auto same = [letters](char a, char b) {
    return letters == LetterCase::kExact ? a == b
                                         : lowerAscii(a) == lowerAscii(b);
  };
  // Greedy matching with one point to come back to: the last '*' seen.
  size_t w = 0;
  size_t n = 0;
  // On a mismatch after a '*', the star swallows one more name character and matching restarts
  // just past it. For "*.log" against "a.b.log", the first ".l" fails at 'b', so the star is
  // retried until it covers "a.b".
  size_t star = std::string::npos;
  size_t resume = 0;
  while (n < name.size()) {
    if (w < wildcard.size() && wildcard[w] == '*') {
      star = w++;
      resume = n;
    } else if (w < wildcard.size() && same(wildcard[w], name[n])) {
      ++w;
      ++n;
    } else if (star != std::string::npos) {
      w = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  // Stars left at the end of the wildcard match an empty remainder, so "abc" matches "abc**".
  while (w < wildcard.size() && wildcard[w] == '*') {
    ++w;
  }
  return w == wildcard.size();
}

}  // namespace platform
