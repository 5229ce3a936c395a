// Helpers shared by the unit tests of every layer: the platform layer's
// own and above (tests/support/report_test_util.h and
// tests/support/records_test_util.h hold those of the layers above).
#ifndef LOGWELD_TESTS_TEST_UTIL_H_
#define LOGWELD_TESTS_TEST_UTIL_H_

#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"

// Delivers a string's bytes, at most `chunk` at a time, then the end; or a
// reading error after them when `failAtEnd` is set.
class MemorySource : public platform::ByteSource {
 public:
  explicit MemorySource(std::string data, size_t chunk = 1 << 20,
                        bool failAtEnd = false)
      : data_(std::move(data)), chunk_(chunk), failAtEnd_(failAtEnd) {}
  platform::Status read(char* buffer, size_t size, size_t& got) override;
  // The reason of its reading error.
  static const char kFailure[];

 private:
  std::string data_;
  size_t chunk_;
  bool failAtEnd_;
  size_t pos_ = 0;
};

// The text with every CR byte taken out: CR LF line ends as LF.
std::string withoutCarriageReturns(std::string text);

// A path (or a message holding paths) written with '/', in the platform's
// own form.
std::string native(std::string text);

// A whole file's bytes (empty if it cannot be read), and a file made to
// hold exactly `bytes`.
std::string readWholeFile(const std::string& path);
void writeWholeFile(const std::string& path, const std::string& bytes);

// A fresh, empty directory of the system's temporary directory, named
// after `label` and this process, removed again when this goes. path()
// ends in the path separator.
class ScratchDirectory {
 public:
  explicit ScratchDirectory(const std::string& label);
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  const std::string& path() const { return path_; }
  // The names of the entries in it, sorted.
  std::vector<std::string> names() const;
  // Removes everything in it.
  void clear() const;

 private:
  std::string path_;
};

// Sets platform::systemCalls back to the platform's own when it goes.
class RestoreSystemCalls {
 public:
  RestoreSystemCalls() : saved_(platform::systemCalls) {}
  ~RestoreSystemCalls() { platform::systemCalls = saved_; }

 private:
  platform::SystemCalls saved_;
};

// Sends what is written to the standard error stream (descriptor 2) to a
// file while it lives; text() gives it, CR LF as LF.
class StderrCapture {
 public:
  explicit StderrCapture(const std::string& path);
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  std::string text();

 private:
  std::string path_;
  std::FILE* file_;
  int saved_;
};

#endif  // LOGWELD_TESTS_TEST_UTIL_H_
