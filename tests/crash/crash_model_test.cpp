// The persistence models judged on short call sequences whose verdicts
// are known: the output's sequences as the program makes them must hold,
// and each one with a step taken out or put in the wrong place must break
// in every model whose file system the step matters on. A model that
// passes a wrong order would pass a program that makes it.
#include "tests/crash/crash_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using crash::Log;
using crash::Model;
using crash::Op;

const std::string kJoin(1500, 'j');  // three sectors and some

// One call of the log: its kind, the file it is about, its path(s).
Op call(Op::Kind kind, uint64_t file = 0, const std::string& path = "",
        const std::string& to = "") {
  Op op;
  op.kind = kind;
  op.file = file;
  op.path = path;
  op.to = to;
  if (kind == Op::kWrite) {
    op.bytes = kJoin;
  }
  return op;
}
Op create(const std::string& path, uint64_t file) {
  return call(Op::kCreate, file, path);
}
Op write(uint64_t file) {
  return call(Op::kWrite, file);
}
Op syncFile(uint64_t file) {
  return call(Op::kSyncFile, file);
}
Op rename(const std::string& from, const std::string& to) {
  return call(Op::kRename, 0, from, to);
}
Op unlink(const std::string& path) {
  return call(Op::kUnlink, 0, path);
}
Op syncFolder() {
  return call(Op::kSyncFolder);
}
Op syncAll() {
  return call(Op::kSyncAll);
}

// "" where every state after every cut holds what the run promised: the
// record file as it was, Playfile.log absent or the join, and from the
// call numbered `doneAt` (the run said it was done) Playfile.log there;
// from `undoneAt` (the run said it failed) Playfile.log gone. Else the
// first violation.
std::string judge(const Log& log, Model model, size_t doneAt,
                  size_t undoneAt = SIZE_MAX) {
  crash::Disk start;
  start.add("Record001.log", "recorded");
  crash::Expect expect;
  expect.output = "Playfile.log";
  expect.join = kJoin;
  expect.untouched["Record001.log"] = "recorded";
  for (size_t cut = 0; cut <= log.size(); ++cut) {
    expect.done = cut >= doneAt;
    expect.undone = cut >= undoneAt;
    for (const crash::Disk& state :
         crash::statesAfter(start, log, cut, model, 4096).states) {
      std::string wrong = crash::violation(state, expect);
      if (!wrong.empty()) {
        return "after " + std::to_string(cut) + " calls: " + wrong;
      }
    }
  }
  return "";
}

struct Case {
  const char* label;
  Log log;
  size_t doneAt;
  size_t undoneAt;
  // The models in which the sequence must hold; it must break in the
  // others.
  std::vector<Model> holds;
};

TEST(CrashModel, EachModelHoldsTheRightOrdersAndBreaksTheWrongOnes) {
  const std::string tmp = "Playfile.log.1-0.tmp";
  const std::string out = "Playfile.log";
  const std::vector<Model> all = {Model::kPosixWorst, Model::kExt4Ordered,
                                  Model::kNtfs, Model::kFat, Model::kVfat};
  const Case cases[] = {
      {"data synced, renamed, folder synced (the program on POSIX)",
       {create(tmp, 7), write(7), syncFile(7), rename(tmp, out), syncFolder()},
       5,
       SIZE_MAX,
       {Model::kPosixWorst, Model::kExt4Ordered, Model::kFat}},
      {"the same with the whole file system synced first (vfat, ntfs3)",
       {create(tmp, 7), write(7), syncFile(7), rename(tmp, out), syncAll(),
        syncFolder()},
       6,
       SIZE_MAX,
       all},
      {"renamed before the data's sync",
       {create(tmp, 7), write(7), rename(tmp, out), syncFile(7), syncAll()},
       5,
       SIZE_MAX,
       {}},
      {"no folder sync after the rename",
       {create(tmp, 7), write(7), syncFile(7), rename(tmp, out)},
       4,
       SIZE_MAX,
       {}},
      {"the renamed file flushed, no folder sync (the program on Windows)",
       {create(tmp, 7), write(7), syncFile(7), rename(tmp, out), syncFile(7)},
       5,
       SIZE_MAX,
       {Model::kExt4Ordered, Model::kNtfs, Model::kFat}},
      {"a failed run's output removed, the removal synced",
       {create(tmp, 7), write(7), syncFile(7), rename(tmp, out), syncAll(),
        unlink(out), syncAll()},
       SIZE_MAX,
       7,
       all},
      {"a failed run's output removed, the removal not synced",
       {create(tmp, 7), write(7), syncFile(7), rename(tmp, out), syncAll(),
        unlink(out)},
       SIZE_MAX,
       6,
       {}},
  };
  for (const Case& c : cases) {
    for (Model model : all) {
      SCOPED_TRACE(::testing::Message()
                   << c.label << ", " << crash::modelName(model));
      bool holds =
          std::find(c.holds.begin(), c.holds.end(), model) != c.holds.end();
      std::string wrong = judge(c.log, model, c.doneAt, c.undoneAt);
      if (holds) {
        EXPECT_EQ("", wrong);
      } else {
        EXPECT_NE("", wrong) << "the model passes a wrong order";
      }
    }
  }
}

}  // namespace
