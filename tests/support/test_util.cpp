/*
 * Test helpers that stand in for real inputs and outputs: MemorySource feeds a string to readers
 * in bounded chunks, and ReportCapture and StderrCapture swap the global traceFile or descriptor 2
 * for a file and put back what they saved when destroyed. Because each capture restores only what
 * it saved at construction, nested captures of the same target must end in the reverse order of
 * their creation. ScratchDirectory gives each test process its own temporary directory, which is
 * removed when it goes.
 */
#include "tests/support/test_util.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "report/report.h"
#include "tests/support/records_test_util.h"
#include "tests/support/report_test_util.h"

const char MemorySource::kFailure[] = "failed by the memory source";

platform::Status MemorySource::read(char* buffer, size_t size, size_t& got) {
  got = 0;
  // The failure comes only once every byte has been delivered; without failAtEnd, a read at the
  // end gives got 0 and an ok status.
  if (pos_ == data_.size() && failAtEnd_) {
    return platform::Status::failure(kFailure);
  }
  // With 10 bytes, chunk 4 and size 100, successive reads give 4, 4, 2, then 0.
  got = std::min({size, chunk_, data_.size() - pos_});
  std::memcpy(buffer, data_.data() + pos_, got);
  pos_ += got;
  return platform::Status();
}

// A file of this process's own, named by its number and a count: the C
// library's tmpfile() names its files in ways that several test processes
// running at once can collide in (under Wine it then fails).
ReportCapture::ReportCapture() : saved_(traceFile) {
  // The count keeps two captures made in one process from sharing a file.
  static int made = 0;
  path_ = (std::filesystem::temp_directory_path() /
           ("logweld-report-" + std::to_string(platform::processId()) + "-" +
            std::to_string(++made)))
              .string();
  file_ = std::fopen(path_.c_str(), "w+b");
  if (file_ == nullptr) {
    std::fprintf(stderr, "cannot make %s\n", path_.c_str());
    std::abort();
  }
  traceFile = file_;
}

ReportCapture::~ReportCapture() {
  traceFile = saved_;
  std::fclose(file_);
  std::remove(path_.c_str());
}

std::string ReportCapture::text() {
  std::fflush(file_);
  // Rewinding reads the trace from its start on every call.
  std::rewind(file_);
  std::string result;
  char chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file_)) > 0) {
    result.append(chunk, got);
  }
  // Seeking to the end is required between reading and writing on a "w+b" stream, and it keeps
  // later report output after what was already read.
  std::fseek(file_, 0, SEEK_END);
  return result;
}

int64_t passPieces(PieceReader& reader, int64_t count, std::string& bytes) {
  return passPieces(reader, count, [&bytes](const char* data, size_t size) {
    bytes.append(data, size);
  });
}

std::string withoutCarriageReturns(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string native(std::string text) {
  std::replace(text.begin(), text.end(), '/', platform::kPathSeparator);
  return text;
}

void writeWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

ScratchDirectory::ScratchDirectory(const std::string& label) {
  std::string name =
      "logweld-" + label + "-" + std::to_string(platform::processId());
  std::filesystem::path dir = std::filesystem::temp_directory_path() / name;
  // Removing first empties a directory left behind by an earlier process with the same id.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  path_ = dir.string() + platform::kPathSeparator;
}

ScratchDirectory::~ScratchDirectory() {
  // This overload reports failures through the error code instead of throwing from the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void ScratchDirectory::clear() const {
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    std::filesystem::remove_all(entry.path());
  }
}

std::vector<std::string> ScratchDirectory::names() const {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    found.push_back(entry.path().filename().string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

StderrCapture::StderrCapture(const std::string& path)
    : path_(path), file_(std::fopen(path.c_str(), "wb")) {
  // The flush sends already buffered text to the old target before descriptor 2 is switched.
  std::fflush(stderr);
  saved_ = dup(2);
  dup2(fileno(file_), 2);
}

StderrCapture::~StderrCapture() {
  // The flush lands the captured text in the file before descriptor 2 is restored.
  std::fflush(stderr);
  dup2(saved_, 2);
  close(saved_);
  std::fclose(file_);
  std::remove(path_.c_str());
}

std::string StderrCapture::text() {
  std::fflush(stderr);
  return withoutCarriageReturns(readWholeFile(path_));
}
