// Splits the input into two record files, an earlier and a later one,
// writes them to a scratch directory and runs the search, the chain builder
// and the writer over them, checking what must hold for any pair of files.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "driver/run.h"
#include "platform/platform.h"
#include "records/event_line.h"
#include "records/file_table.h"
#include "records/piece_reader.h"
#include "records/scanner.h"
#include "report/paths.h"
#include "splice/chain.h"
#include "splice/search.h"
#include "splice/writer.h"
#include "tests/support/reference_writer.h"
#include "tests/support/test_util.h"

namespace {

const char kSeparator[] = "\n=====\n";

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

std::string directory() {
  static const std::string dir = [] {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        ("logweld-fuzz-" + std::to_string(platform::processId()));
    std::filesystem::create_directories(path);
    return path.string() + "/";
  }();
  return dir;
}

// The bytes of `text` after its first `pieces` pieces; with `wholeLine`,
// after the whole line the last of them is part of (the rest of a line
// longer than a piece goes with it).
std::string afterPieces(const std::string& text, int64_t pieces,
                        bool wholeLine) {
  MemorySource source(text);
  PieceReader reader(source);
  Piece piece;
  for (int64_t i = 0; i < pieces && reader.next(piece); ++i) {
  }
  while (wholeLine && pieces > 0 && piece.end == LineEnd::kNone &&
         reader.next(piece)) {
  }
  std::string rest;
  const char* data;
  size_t size;
  while (reader.nextBlock(data, size)) {
    rest.append(data, size);
  }
  return rest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t split = input.find(kSeparator);
  std::string earlier =
      split == std::string::npos ? "" : input.substr(0, split);
  std::string later = split == std::string::npos
                          ? input
                          : input.substr(split + sizeof kSeparator - 1);
  const std::string dir = directory();
  writeWholeFile(dir + "Record001.log", earlier);
  writeWholeFile(dir + "Record002.log", later);
  std::filesystem::remove(dir + "Playfile.log");

  resetRunState();
  std::string base = dir;
  check(splitPath(base));
  FileRecord& named = FileTable.add(0);
  check(named.setName("Record002.log"));
  {
    platform::Status opened;
    std::unique_ptr<platform::InputFile> file =
        openInBase("Record002.log", opened);
    check(file != nullptr);
    check(scanOpenFile(*file, named));
  }
  fileCount = 1;
  searchRecordFiles();
  buildChain();
  check(chainLength >= 0 && chainLength < fileCount);
  bool written = writePlayfile();
  std::string output = readWholeFile(dir + "Playfile.log");
  // The writer gives exactly what the rule, followed line by line, gives.
  std::string reference;
  check(written == referenceJoin(reference));
  check(!written || output == reference);
  if (chainLength == 0) {
    // The latest file alone is copied unchanged.
    check(written && output == later);
  }
  if (written && chainLength > 0) {
    // The output ends with the latest file past its restore region: past
    // the restore's last piece, or past the whole line it ends where that
    // line goes on beyond the piece.
    const EventSpan& start = FileTable[0].start;
    bool trimmed = isRestoreStep(start.code);
    auto endsWith = [&output](const std::string& tail) {
      return output.size() >= tail.size() &&
             output.compare(output.size() - tail.size(), tail.size(), tail) ==
                 0;
    };
    if (trimmed) {
      int64_t restore = std::max(start.lastLine, 0);
      check(endsWith(afterPieces(later, restore, false)) ||
            endsWith(afterPieces(later, restore, true)));
    } else {
      check(endsWith(later));
    }
  }
  return 0;
}
