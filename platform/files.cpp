// The file classes of platform.h, the same on every platform: each call
// goes through systemCalls.
#include "os.h"  // the platform's own, beside this file
#include "platform/platform.h"

namespace platform {

const char kNotAPlainFile[] = "not a plain file";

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
  calls.identify = os::identify;
  calls.closeFile = os::closeFile;
  calls.createNew = os::createNew;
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
  calls.openTrace = os::openTrace;
  return calls;
}

}  // namespace

// The one table: filled member by member, so that no entry can take
// another's place; a constant, there before any code runs.
SystemCalls systemCalls = platformCalls();

std::unique_ptr<InputFile> InputFile::openRegular(const std::string& path,
                                                  Status& status) {
  FileHandle handle = kNoFile;
  status = systemCalls.openRead(path, handle);
  if (!status.ok()) {
    return nullptr;
  }
  return std::unique_ptr<InputFile>(new InputFile(handle));
}

std::unique_ptr<OutputFile> OutputFile::createNew(const std::string& path,
                                                  Status& status) {
  FileHandle handle = kNoFile;
  status = systemCalls.createNew(path, handle);
  if (!status.ok()) {
    return nullptr;
  }
  return std::unique_ptr<OutputFile>(new OutputFile(handle));
}

OutputFile::~OutputFile() {
  if (open_) {
    systemCalls.closeFile(handle_);
  }
}

Status OutputFile::write(const char* data, size_t size) {
  Status status = systemCalls.write(handle_, data, size);
  if (!status.ok()) {
    return status;
  }
  written_ += size;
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
  return systemCalls.nameOpenFile(handle_, to);
}

Status OutputFile::close(bool keep) {
  open_ = false;
  Status kept = keep ? systemCalls.keepFile(handle_) : Status();
  Status closed = systemCalls.closeFile(handle_);
  return kept.ok() ? closed : kept;
}

namespace {

char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

namespace {

// The length of the valid UTF-8 sequence at text[at] (1 for ASCII), or 0
// where none starts there: a stray continuation byte, an overlong form, a
// surrogate, a value past U+10FFFF or a sequence cut short.
size_t utf8SequenceAt(const unsigned char* text, size_t at, size_t length) {
  unsigned char lead = text[at];
  if (lead < 0x80) {
    return 1;
  }
  size_t size;
  unsigned char low = 0x80;  // the second byte's bounds
  unsigned char high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    size = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    size = 3;
    low = lead == 0xe0 ? 0xa0 : 0x80;
    high = lead == 0xed ? 0x9f : 0xbf;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    size = 4;
    low = lead == 0xf0 ? 0x90 : 0x80;
    high = lead == 0xf4 ? 0x8f : 0xbf;
  } else {
    return 0;
  }
  if (length - at < size || text[at + 1] < low || text[at + 1] > high) {
    return 0;
  }
  for (size_t i = 2; i < size; ++i) {
    if (text[at + i] < 0x80 || text[at + i] > 0xbf) {
      return 0;
    }
  }
  return size;
}

void appendOctal(std::string& out, unsigned char byte) {
  out += '\\';
  out += static_cast<char>('0' + (byte >> 6));
  out += static_cast<char>('0' + ((byte >> 3) & 7));
  out += static_cast<char>('0' + (byte & 7));
}

// True for the UTF-8 of U+202A..U+202E and U+2066..U+2069 at `bytes`
// (three bytes, E2 80 AA..AE and E2 81 A6..A9), which reorder how the
// text around them is shown.
bool reordersText(const unsigned char* bytes) {
  return bytes[0] == 0xe2 &&
         ((bytes[1] == 0x80 && bytes[2] >= 0xaa && bytes[2] <= 0xae) ||
          (bytes[1] == 0x81 && bytes[2] >= 0xa6 && bytes[2] <= 0xa9));
}

}  // namespace

std::string shownOnTerminal(const char* text, size_t length, Shown kind) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  std::string shown;
  shown.reserve(length);
  for (size_t at = 0; at < length;) {
    size_t size = utf8SequenceAt(bytes, at, length);
    unsigned char first = bytes[at];
    bool kept = first == '\n' ? kind == Shown::kMessage || at + 1 == length
                              : first == '\t' && kind == Shown::kMessage;
    bool control = size == 1   ? (first < 0x20 && !kept) || first == 0x7f
                   : size == 2 ? first == 0xc2 && bytes[at + 1] < 0xa0
                               : size == 3 && reordersText(bytes + at);
    if (size == 0 || control) {
      // Each byte of it, or the one byte that starts no character.
      size_t count = size == 0 ? 1 : size;
      for (size_t i = 0; i < count; ++i) {
        appendOctal(shown, bytes[at + i]);
      }
      at += count;
      continue;
    }
    shown.append(text + at, size);
    at += size;
  }
  return shown;
}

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
