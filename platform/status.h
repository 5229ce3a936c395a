// What became of a call to the system: done, or why not, as a value the
// caller keeps and hands on, never a note beside it that a later call
// could overwrite.
//
// A failure has a kind (what the program does about it), the words shown
// to the user on the line after the message (the system's own for a system
// error, else the program's), and, for a system error, the error's number
// (errno; GetLastError() on Windows), the call and the path, for tests and
// for whoever debugs.
#ifndef LOGWELD_PLATFORM_STATUS_H_
#define LOGWELD_PLATFORM_STATUS_H_

#include <cstdint>
#include <string>
#include <utility>

namespace platform {

class [[nodiscard]] Status {
 public:
  enum class Kind {
    kOk,
    kNoFile,       // nothing is there to be read: no such file or folder, a
                   // link that leads nowhere or round in a circle, or
                   // something that is not a plain file
    kRefused,      // the system refuses it to this user or medium: no
                   // permission, a read-only file system
    kExists,       // something has that name already; nothing was changed
    kUnsupported,  // the file system cannot do it this way; nothing changed
    kFailed,       // any other error
  };

  // Done.
  Status() = default;
  // The system's error `code` from the call `call` on `path`: its kind
  // and words are the platform's (systemErrorKind, systemErrorText).
  static Status systemError(int64_t code, const char* call,
                            const std::string& path = std::string());
  // A failure that no system error is behind, in the program's own words.
  static Status failure(std::string words, Kind kind = Kind::kFailed) {
    Status status;
    status.kind_ = kind;
    status.words_ = std::move(words);
    return status;
  }

  bool ok() const { return kind_ == Kind::kOk; }
  Kind kind() const { return kind_; }
  // The words shown on the line after the message; empty when done.
  const std::string& reason() const { return words_; }
  // The system's error number; 0 where none is behind the failure.
  int64_t systemCode() const { return code_; }
  // The call that failed and its path, where a system error is behind it.
  const char* call() const { return call_; }
  const std::string& path() const { return path_; }

  // This failure, taken as a failure of another kind (a system error that
  // says the file system cannot do it this way, say).
  Status as(Kind kind) const {
    Status status = *this;
    status.kind_ = kind;
    return status;
  }
  // This failure with `more` added to its words.
  Status withMore(const std::string& more) const {
    Status status = *this;
    status.words_ += more;
    return status;
  }

 private:
  Kind kind_ = Kind::kOk;
  std::string words_;
  int64_t code_ = 0;
  const char* call_ = "";
  std::string path_;
};

// The words for something found that is not a plain file.
extern const char kNotAPlainFile[];

}  // namespace platform

#endif  // LOGWELD_PLATFORM_STATUS_H_
