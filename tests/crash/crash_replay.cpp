// Replays the calls a real run made (recorded by strace, turned into a
// list of changes by tests/crash/crash_replay_test.py) through the crash model
// (tests/crash/crash_model.h): after every prefix of them, every state each
// persistence model allows must hold the join or nothing as Playfile.log,
// and every record file as it was; after a run that exited 0, the
// Playfile.log.
//
//   crash_replay FOLDER CHANGES EXIT OUTPUT-SIZE MODEL...
//
// FOLDER holds the recording as it was before the run (every file in it
// is one that must stay as it was); CHANGES has a line per change, paths
// relative to the recording's folder with '/':
//   create PATH FILE | write FILE OFFSET LENGTH | syncfile FILE |
//   rename FROM TO | link FROM TO | unlink PATH | syncfolder PATH |
//   syncall
// (a FILE is a number naming a file; a folder's PATH is "." for the
// recording's own). The bytes a write put are not recorded: each byte of a
// file is made from its place in it, so the join is what the writes make,
// and must be OUTPUT-SIZE bytes, as the real Playfile.log was. MODEL is
// posix, ext4, ntfs or fat. Prints what it checked; exits 1 with the first
// state that breaks a rule.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tests/crash/crash_model.h"

namespace fs = std::filesystem;

namespace {

// The byte at `offset` of a written file.
char byteAt(uint64_t file, uint64_t offset) {
  return static_cast<char>('a' + (offset * 7 + file) % 26);
}

bool readChanges(const std::string& path, crash::Log& log) {
  std::ifstream in(path);
  if (!in) {
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    crash::Op op;
    if (kind == "create") {
      op.kind = crash::Op::kCreate;
      fields >> op.path >> op.file;
    } else if (kind == "write") {
      uint64_t length = 0;
      op.kind = crash::Op::kWrite;
      fields >> op.file >> op.offset >> length;
      for (uint64_t i = 0; i < length; ++i) {
        op.bytes += byteAt(op.file, op.offset + i);
      }
    } else if (kind == "syncfile") {
      op.kind = crash::Op::kSyncFile;
      fields >> op.file;
    } else if (kind == "rename" || kind == "link") {
      op.kind = kind == "rename" ? crash::Op::kRename : crash::Op::kLink;
      fields >> op.path >> op.to;
    } else if (kind == "unlink") {
      op.kind = crash::Op::kUnlink;
      fields >> op.path;
    } else if (kind == "syncfolder") {
      op.kind = crash::Op::kSyncFolder;
      fields >> op.path;
      if (op.path == ".") {
        op.path.clear();
      }
    } else if (kind == "syncall") {
      op.kind = crash::Op::kSyncAll;
    } else if (!kind.empty()) {
      std::cerr << "crash_replay: not a change: " << line << "\n";
      return false;
    }
    if (!kind.empty()) {
      log.push_back(op);
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::cerr << "usage: crash_replay FOLDER CHANGES EXIT OUTPUT-SIZE "
                 "MODEL...\n";
    return 2;
  }
  const fs::path folder = fs::u8path(argv[1]);
  crash::Disk start;
  crash::Expect expect;
  expect.output = "Playfile.log";
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)),
                        std::istreambuf_iterator<char>());
      const std::string name =
          fs::relative(entry.path(), folder).generic_u8string();
      start.add(name, bytes);
      expect.untouched[name] = bytes;
    }
  }
  crash::Log log;
  if (!readChanges(argv[2], log)) {
    std::cerr << "crash_replay: cannot read " << argv[2] << "\n";
    return 2;
  }
  const int exitCode = std::atoi(argv[3]);
  const uint64_t outputSize = std::strtoull(argv[4], nullptr, 10);
  expect.join = crash::inMemory(start, log, log.size()).bytes(expect.output);
  if (exitCode == 0 && expect.join.size() != outputSize) {
    std::cerr << "crash_replay: the writes make " << expect.join.size()
              << " bytes of " << expect.output << ", the run wrote "
              << outputSize << "\n";
    return 1;
  }
  for (int i = 5; i < argc; ++i) {
    const std::string name = argv[i];
    crash::Model model = name == "posix"  ? crash::Model::kPosixWorst
                         : name == "ext4" ? crash::Model::kExt4Ordered
                         : name == "ntfs" ? crash::Model::kNtfs
                         : name == "vfat" ? crash::Model::kVfat
                                          : crash::Model::kFat;
    size_t states = 0;
    for (size_t cut = 0; cut <= log.size(); ++cut) {
      expect.done = exitCode == 0 && cut == log.size();
      const uint64_t seed = cut + 1;
      const crash::Sample sample =
          crash::statesAfter(start, log, cut, model, 512, seed);
      for (size_t s = 0; s < sample.states.size(); ++s) {
        ++states;
        const std::string wrong = crash::violation(sample.states[s], expect);
        if (!wrong.empty()) {
          std::printf(
              "%s: after %zu of the run's %zu changes, state %zu of %zu "
              "(seed %llu): %s\n",
              crash::modelName(model), cut, log.size(), s, sample.possible,
              static_cast<unsigned long long>(seed), wrong.c_str());
          return 1;
        }
      }
    }
    std::printf("%s: %zu changes, %zu states after every cut: sound\n",
                crash::modelName(model), log.size(), states);
  }
  return 0;
}
