#include "tests/crash/crash_model.h"

#include <algorithm>
#include <random>
#include <set>

namespace crash {

namespace {

// The size of a sector: unsynced data is torn at this grain.
constexpr size_t kSector = 512;

std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

bool changesNames(Op::Kind kind) {
  return kind == Op::kCreate || kind == Op::kRename || kind == Op::kLink ||
         kind == Op::kUnlink;
}

void writeInto(std::string& bytes, const Op& op) {
  if (bytes.size() < op.offset + op.bytes.size()) {
    bytes.resize(op.offset + op.bytes.size(), '\0');
  }
  bytes.replace(op.offset, op.bytes.size(), op.bytes);
}

// A name change, with the file it is about as the program saw it then.
struct NameChange {
  size_t at;  // its place in the log
  uint64_t file;
  bool certain;
};

// How an uncertain name change came out: not at all, as made, or (a FAT
// rename by path) with both names or neither.
enum class Outcome { kLost, kKept, kBoth, kNeither };

void apply(std::map<std::string, uint64_t>& names, const Op& op, uint64_t file,
           Outcome outcome) {
  if (outcome == Outcome::kLost) {
    return;
  }
  switch (op.kind) {
    case Op::kCreate:
      names[op.path] = op.file;
      break;
    case Op::kRename:
      if (outcome != Outcome::kBoth) {
        names.erase(op.path);
      }
      if (outcome != Outcome::kNeither) {
        names[op.to] = file;
      }
      break;
    case Op::kLink:
      names[op.to] = file;
      break;
    case Op::kUnlink:
      names.erase(op.path);
      break;
    default:
      break;
  }
}

// Whether `model` makes the name change at `at` durable by the call `by`,
// made after it.
bool forcedBy(Model model, const Op& change, uint64_t file, const Op& by) {
  if (by.kind == Op::kSyncAll) {
    return true;
  }
  switch (model) {
    case Model::kVfat:
      return false;  // only the sync of the whole file system, above
    case Model::kPosixWorst:
    case Model::kFat: {
      if (by.kind == Op::kSyncFolder) {
        bool from = change.kind == Op::kCreate || change.kind == Op::kRename ||
                    change.kind == Op::kUnlink;
        bool to = change.kind == Op::kRename || change.kind == Op::kLink;
        return (!from || folderOf(change.path) == by.path) &&
               (!to || folderOf(change.to) == by.path);
      }
      // A FAT flush writes the file's own folder entry.
      return model == Model::kFat && by.kind == Op::kSyncFile &&
             by.file == file;
    }
    case Model::kExt4Ordered:
      return by.kind == Op::kSyncFile || by.kind == Op::kSyncFolder ||
             (by.kind == Op::kRename && by.writeThrough);
    case Model::kNtfs:
      return by.kind == Op::kSyncFile ||
             (by.kind == Op::kRename && by.writeThrough);
  }
  return false;
}

bool inOrder(Model model) {
  return model == Model::kExt4Ordered || model == Model::kNtfs;
}

// The ways the unsynced writes of one file may have reached the disk:
// `durable` is what its last sync left, `written` all that was written.
std::vector<std::string> dataVariants(const std::string& durable,
                                      const std::string& written, Model model) {
  std::vector<std::string> variants = {durable, written};
  if (durable != written) {
    // The first sector that differs, and the sector boundaries past it.
    size_t first = 0;
    while (first < durable.size() && first < written.size() &&
           durable[first] == written[first]) {
      ++first;
    }
    first -= first % kSector;
    std::vector<size_t> cuts;
    for (size_t end = first + kSector; end < written.size(); end += kSector) {
      cuts.push_back(end);
    }
    // A few prefixes: the first, the middle and the last boundary.
    for (size_t pick : {size_t{0}, cuts.size() / 2, cuts.size() - 1}) {
      if (pick < cuts.size()) {
        variants.push_back(written.substr(0, cuts[pick]));
      }
    }
    if (model != Model::kExt4Ordered) {
      // A sector of zeros where the writes began, and at the end.
      for (size_t at :
           {first, written.size() - 1 - (written.size() - 1) % kSector}) {
        if (at < written.size()) {
          std::string zeroed = written;
          std::fill(zeroed.begin() + static_cast<long>(at),
                    zeroed.begin() + static_cast<long>(
                                         std::min(at + kSector, zeroed.size())),
                    '\0');
          variants.push_back(zeroed);
        }
      }
      // The size ahead of the data.
      if (written.size() > durable.size()) {
        std::string ahead = durable;
        ahead.resize(written.size(), '\0');
        variants.push_back(ahead);
      }
    }
  }
  std::vector<std::string> distinct;
  for (std::string& variant : variants) {
    if (std::find(distinct.begin(), distinct.end(), variant) ==
        distinct.end()) {
      distinct.push_back(std::move(variant));
    }
  }
  return distinct;
}

}  // namespace

const char* modelName(Model model) {
  switch (model) {
    case Model::kPosixWorst:
      return "POSIX worst case";
    case Model::kExt4Ordered:
      return "ext4 data=ordered";
    case Model::kNtfs:
      return "NTFS";
    case Model::kFat:
      return "FAT";
    case Model::kVfat:
      return "Linux vfat and ntfs3";
  }
  return "?";
}

std::string Disk::bytes(const std::string& path) const {
  auto name = names.find(path);
  if (name == names.end()) {
    return std::string();
  }
  auto file = files.find(name->second);
  return file == files.end() ? std::string() : file->second;
}

void Disk::add(const std::string& path, const std::string& bytes) {
  uint64_t file = files.empty() ? 1 : files.rbegin()->first + 1;
  names[path] = file;
  files[file] = bytes;
}

Disk inMemory(const Disk& start, const Log& log, size_t cut) {
  Disk disk = start;
  for (size_t i = 0; i < cut && i < log.size(); ++i) {
    const Op& op = log[i];
    if (op.kind == Op::kWrite) {
      writeInto(disk.files[op.file], op);
    } else if (changesNames(op.kind)) {
      auto named = disk.names.find(op.path);
      uint64_t file = op.kind == Op::kCreate      ? op.file
                      : named != disk.names.end() ? named->second
                                                  : 0;
      if (op.kind == Op::kCreate) {
        disk.files[op.file];
      }
      apply(disk.names, op, file, Outcome::kKept);
    }
  }
  return disk;
}

Sample statesAfter(const Disk& start, const Log& log, size_t cut, Model model,
                   size_t most, uint64_t seed) {
  cut = std::min(cut, log.size());
  // The name changes, each with its file and whether a later call before
  // the cut made it durable.
  std::vector<NameChange> changes;
  {
    std::map<std::string, uint64_t> names = start.names;
    for (size_t i = 0; i < cut; ++i) {
      const Op& op = log[i];
      if (!changesNames(op.kind)) {
        continue;
      }
      auto named = names.find(op.path);
      uint64_t file = op.kind == Op::kCreate ? op.file
                      : named != names.end() ? named->second
                                             : 0;
      bool certain = op.kind == Op::kRename && op.writeThrough &&
                     model != Model::kPosixWorst;
      for (size_t j = i + 1; j < cut && !certain; ++j) {
        certain = forcedBy(model, op, file, log[j]);
      }
      changes.push_back({i, file, certain});
      apply(names, op, file, Outcome::kKept);
    }
  }
  // In an ordered model, every change before a durable one is durable.
  if (inOrder(model)) {
    bool later = false;
    for (size_t i = changes.size(); i-- > 0;) {
      later = later || changes[i].certain;
      changes[i].certain = later;
    }
  }
  std::vector<size_t> open;  // the uncertain changes
  for (size_t i = 0; i < changes.size(); ++i) {
    if (!changes[i].certain) {
      open.push_back(i);
    }
  }
  // The ways the names may have come out: a prefix of the uncertain
  // changes in an ordered model; any subset otherwise, a FAT rename in
  // any of four ways.
  auto waysOf = [&](size_t change) -> size_t {
    return (model == Model::kFat || model == Model::kVfat) &&
                   log[changes[change].at].kind == Op::kRename
               ? 4
               : 2;
  };
  // What each file's sync left, and all that was written to it.
  std::map<uint64_t, std::string> durable;
  std::map<uint64_t, std::string> written;
  for (const auto& [file, bytes] : start.files) {
    durable[file] = bytes;
    written[file] = bytes;
  }
  for (size_t i = 0; i < cut; ++i) {
    const Op& op = log[i];
    if (op.kind == Op::kCreate) {
      written[op.file];
      durable[op.file];
    } else if (op.kind == Op::kWrite) {
      writeInto(written[op.file], op);
    } else if (op.kind == Op::kSyncFile) {
      durable[op.file] = written[op.file];
    } else if (op.kind == Op::kSyncAll) {
      durable = written;
    }
  }
  std::map<uint64_t, std::vector<std::string>> variants;
  for (const auto& [file, bytes] : written) {
    variants[file] = dataVariants(durable[file], bytes, model);
  }

  // A choice of names: for each uncertain change, its outcome.
  using Choice = std::vector<Outcome>;
  auto namesFor = [&](const Choice& choice) {
    std::map<std::string, uint64_t> names = start.names;
    size_t next = 0;
    for (size_t i = 0; i < changes.size(); ++i) {
      Outcome outcome = Outcome::kKept;
      if (!changes[i].certain) {
        outcome = choice[next++];
      }
      apply(names, log[changes[i].at], changes[i].file, outcome);
    }
    return names;
  };
  auto filesIn = [&](const std::map<std::string, uint64_t>& names) {
    std::set<uint64_t> files;
    for (const auto& entry : names) {
      files.insert(entry.second);
    }
    return std::vector<uint64_t>(files.begin(), files.end());
  };
  auto stateOf = [&](const std::map<std::string, uint64_t>& names,
                     const std::vector<uint64_t>& files,
                     const std::vector<size_t>& picks) {
    Disk disk;
    disk.names = names;
    for (size_t i = 0; i < files.size(); ++i) {
      disk.files[files[i]] = variants[files[i]][picks[i]];
    }
    return disk;
  };

  // Every choice of names, in order.
  std::vector<Choice> choices;
  if (inOrder(model)) {
    for (size_t kept = 0; kept <= open.size(); ++kept) {
      Choice choice(open.size(), Outcome::kLost);
      std::fill(choice.begin(), choice.begin() + static_cast<long>(kept),
                Outcome::kKept);
      choices.push_back(choice);
    }
  } else {
    Choice choice(open.size(), Outcome::kLost);
    for (;;) {
      choices.push_back(choice);
      size_t i = 0;
      for (; i < open.size(); ++i) {
        const Outcome last =
            waysOf(open[i]) == 4 ? Outcome::kNeither : Outcome::kKept;
        if (choice[i] != last) {
          choice[i] = static_cast<Outcome>(static_cast<int>(choice[i]) + 1);
          break;
        }
        choice[i] = Outcome::kLost;
      }
      if (i == open.size()) {
        break;
      }
    }
    // Everything kept second, after nothing kept.
    Choice all(open.size(), Outcome::kKept);
    auto found = std::find(choices.begin(), choices.end(), all);
    if (found != choices.end() && choices.size() > 1) {
      std::iter_swap(choices.begin() + 1, found);
    }
  }
  if (inOrder(model) && choices.size() > 1) {
    std::iter_swap(choices.begin() + 1, choices.end() - 1);
  }

  Sample sample;
  sample.seed = seed;
  const size_t kCap = size_t{1} << 40;
  for (const Choice& choice : choices) {
    size_t product = 1;
    for (uint64_t file : filesIn(namesFor(choice))) {
      product = std::min(kCap, product * variants[file].size());
    }
    sample.possible = std::min(kCap, sample.possible + product);
  }
  if (sample.possible <= most) {
    for (const Choice& choice : choices) {
      auto names = namesFor(choice);
      std::vector<uint64_t> files = filesIn(names);
      std::vector<size_t> picks(files.size(), 0);
      for (;;) {
        Disk state = stateOf(names, files, picks);
        // Two ways to the same state (a rename kept, its create lost or
        // kept) count once.
        if (std::find(sample.states.begin(), sample.states.end(), state) ==
            sample.states.end()) {
          sample.states.push_back(std::move(state));
        }
        size_t i = 0;
        for (; i < picks.size(); ++i) {
          if (++picks[i] < variants[files[i]].size()) {
            break;
          }
          picks[i] = 0;
        }
        if (i == picks.size()) {
          break;
        }
      }
    }
    return sample;
  }
  // Too many: nothing kept, everything kept, then drawn at random.
  std::mt19937_64 random(seed);
  for (size_t n = 0; n < most; ++n) {
    const Choice& choice = n < 2
                               ? choices[std::min(n, choices.size() - 1)]
                               : choices[std::uniform_int_distribution<size_t>(
                                     0, choices.size() - 1)(random)];
    auto names = namesFor(choice);
    std::vector<uint64_t> files = filesIn(names);
    std::vector<size_t> picks(files.size(), n == 1 ? 1 : 0);
    for (size_t i = 0; i < files.size(); ++i) {
      size_t count = variants[files[i]].size();
      picks[i] =
          n < 2 ? std::min(picks[i], count - 1)
                : std::uniform_int_distribution<size_t>(0, count - 1)(random);
    }
    sample.states.push_back(stateOf(names, files, picks));
  }
  return sample;
}

std::string violation(const Disk& state, const Expect& expect) {
  for (const auto& [path, bytes] : expect.untouched) {
    if (!state.has(path)) {
      return path + " is gone";
    }
    if (state.bytes(path) != bytes) {
      return path + " changed";
    }
  }
  if (state.has(expect.output)) {
    const std::string bytes = state.bytes(expect.output);
    if (bytes != expect.join) {
      size_t at = 0;
      while (at < bytes.size() && at < expect.join.size() &&
             bytes[at] == expect.join[at]) {
        ++at;
      }
      return expect.output + " holds " + std::to_string(bytes.size()) +
             " bytes, not the join's " + std::to_string(expect.join.size()) +
             ", the first difference at byte " + std::to_string(at);
    }
    if (expect.undone) {
      return expect.output + " is there after a run that failed";
    }
  } else if (expect.done) {
    return expect.output + " is not there after a run that said it was done";
  }
  return std::string();
}

}  // namespace crash
