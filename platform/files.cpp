// The file classes of platform.h, the same on every platform: each call
// goes through systemCalls.
#include "platform/platform.h"

namespace platform {

std::unique_ptr<InputFile> InputFile::openRegular(const std::string& path) {
  FileHandle handle = systemCalls.openRead(path);
  if (handle == kNoFile) {
    return nullptr;
  }
  return std::unique_ptr<InputFile>(new InputFile(handle));
}

std::unique_ptr<OutputFile> OutputFile::createNew(const std::string& path) {
  FileHandle handle = systemCalls.createNew(path);
  if (handle == kNoFile) {
    return nullptr;
  }
  return std::unique_ptr<OutputFile>(new OutputFile(handle));
}

OutputFile::~OutputFile() {
  if (open_) {
    systemCalls.closeFile(handle_);
  }
}

bool OutputFile::write(const char* data, size_t size) {
  if (!systemCalls.write(handle_, data, size)) {
    return false;
  }
  written_ += size;
  constexpr uint64_t kWritebackStep = 16 << 20;
  if (written_ - flushedTo_ >= kWritebackStep) {
    systemCalls.startWriteback(handle_, flushedTo_, written_ - flushedTo_);
    flushedTo_ = written_;
  }
  return true;
}

bool OutputFile::sync() {
  return systemCalls.finishFile(handle_);
}

NameResult OutputFile::nameWhileOpen(const std::string& to) {
  return systemCalls.nameOpenFile(handle_, to);
}

bool OutputFile::close(bool keep) {
  open_ = false;
  bool kept = !keep || systemCalls.keepFile(handle_);
  bool closed = systemCalls.closeFile(handle_);
  return kept && closed;
}

namespace {

char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool matchesWildcard(const std::string& wildcard, const std::string& name) {
  // Greedy matching with one point to come back to: the last '*' seen.
  size_t w = 0;
  size_t n = 0;
  size_t star = std::string::npos;
  size_t resume = 0;
  while (n < name.size()) {
    if (w < wildcard.size() && wildcard[w] == '*') {
      star = w++;
      resume = n;
    } else if (w < wildcard.size() &&
               lowerAscii(wildcard[w]) == lowerAscii(name[n])) {
      ++w;
      ++n;
    } else if (star != std::string::npos) {
      w = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (w < wildcard.size() && wildcard[w] == '*') {
    ++w;
  }
  return w == wildcard.size();
}

}  // namespace platform
