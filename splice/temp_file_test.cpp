#include "splice/temp_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "report/paths.h"
#include "tests/doubles/fault_layer.h"
#include "tests/doubles/simulated_system.h"
#include "tests/support/test_util.h"

namespace {

using platform::Status;
using Names = std::vector<std::string>;
using Naming = FaultLayer::Naming;

// The calls that give a file its name and make it and its name durable.
const std::set<std::string> kNamingCalls = {"finishFile",      "nameOpenFile",
                                            "renameNoReplace", "linkFile",
                                            "renameFile",      "syncDirectory"};

// Runs on the simulated system (tests/doubles/simulated_system.h) in the folder
// out/, with the fault layer over it noting every call.
class TempFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_.addFile("out/placeholder", "");
    sim_.install();
    faults_.install();
    faults_.log = &log_;
    std::snprintf(baseDirectory, sizeof baseDirectory, "out%c",
                  platform::kPathSeparator);
    removePlaceholder();
  }
  void TearDown() override { baseDirectory[0] = '\0'; }

  void removePlaceholder() {
    ASSERT_TRUE(platform::removeFile("out/placeholder").ok());
    log_.clear();
  }
  // The naming calls made, in order.
  Names namingCalls() const {
    Names calls;
    for (const std::string& call : log_) {
      if (kNamingCalls.count(call) != 0) {
        calls.push_back(call);
      }
    }
    return calls;
  }
  // The names in out/.
  Names names() const {
    Names found;
    for (const std::string& path : sim_.files()) {
      found.push_back(path.substr(4));
    }
    return found;
  }

  RestoreSystemCalls restore_;
  ScratchDirectory dir_{"temp-file"};
  SimulatedSystem sim_{dir_.path()};
  FaultLayer faults_;
  Names log_;
};

// Every way of giving the name, each with the name free and with it taken:
// through the open file (Windows), or once closed by path (POSIX):
// the strongest one the file system has is used, an existing file is never
// replaced, the directory is synced after the name is given, and no
// temporary file is left in any outcome.
TEST_F(TempFileTest, GivesTheNameByTheStrongestMeansAndNeverReplaces) {
  struct Case {
    bool handleNames;
    bool noReplaceRename;
    bool links;
    bool nameTaken;
    TempFile::Commit result;
    Names calls;
  };
  const Case cases[] = {
      {true,
       true,
       true,
       false,
       TempFile::Commit::kDone,
       {"finishFile", "nameOpenFile", "finishFile", "syncDirectory"}},
      {true,
       true,
       true,
       true,
       TempFile::Commit::kNameTaken,
       {"finishFile", "nameOpenFile"}},
      {false,
       true,
       true,
       false,
       TempFile::Commit::kDone,
       {"finishFile", "nameOpenFile", "renameNoReplace", "syncDirectory"}},
      {false,
       true,
       true,
       true,
       TempFile::Commit::kNameTaken,
       {"finishFile", "nameOpenFile", "renameNoReplace"}},
      {false,
       false,
       true,
       false,
       TempFile::Commit::kDone,
       {"finishFile", "nameOpenFile", "renameNoReplace", "linkFile",
        "syncDirectory"}},
      {false,
       false,
       true,
       true,
       TempFile::Commit::kNameTaken,
       {"finishFile", "nameOpenFile", "renameNoReplace", "linkFile"}},
      {false,
       false,
       false,
       false,
       TempFile::Commit::kDone,
       {"finishFile", "nameOpenFile", "renameNoReplace", "linkFile",
        "renameFile", "syncDirectory"}},
      {false,
       false,
       false,
       true,
       TempFile::Commit::kNameTaken,
       {"finishFile", "nameOpenFile", "renameNoReplace", "linkFile"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "handle names " << c.handleNames << ", no-replace rename "
                 << c.noReplaceRename << ", links " << c.links << ", taken "
                 << c.nameTaken);
    // Naming through the handle is Windows'; the others, ways a file
    // system may lack.
    sim_.quirks.windows(c.handleNames);
    faults_.naming = !c.links             ? Naming::kNoLinkEither
                     : !c.noReplaceRename ? Naming::kNoRenameNoReplace
                                          : Naming::kAsTheSystem;
    (void)platform::removeFile("out/Out.log");
    if (c.nameTaken) {
      sim_.addFile("out/Out.log", "someone else's");
    }
    log_.clear();
    {
      TempFile temp;
      ASSERT_TRUE(temp.create("Out.log"));
      ASSERT_TRUE(temp.file().write("joined\n", 7).ok());
      EXPECT_EQ(c.result, temp.commit());
    }
    EXPECT_EQ(c.calls, namingCalls());
    EXPECT_EQ(c.nameTaken ? "someone else's" : "joined\n",
              sim_.file("out/Out.log"));
    EXPECT_EQ(Names{"Out.log"}, names());
  }
}

// Where the name cannot be made durable (the folder's sync, or on Windows
// the flush of the renamed file, fails), the named file goes again, and
// its removal is synced as the naming would have been: a power cut then
// cannot bring back the output of a run that failed.
TEST_F(TempFileTest, NothingIsLeftWhenTheNameCannotBeMadeDurable) {
  struct Case {
    bool handleNames;
    FaultLayer::Op op;  // fails at its call `call`
    int call;
  };
  const Case cases[] = {
      {false, FaultLayer::kSyncDirectory, 1},
      {true, FaultLayer::kFinishFile, 2},  // the flush after the naming
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "handle names " << c.handleNames);
    sim_.quirks.windows(c.handleNames);
    faults_.reset();
    faults_.log = &log_;
    faults_.failOp = c.op;
    faults_.failCall = c.call;
    log_.clear();
    {
      TempFile temp;
      ASSERT_TRUE(temp.create("Out.log"));
      EXPECT_EQ(TempFile::Commit::kFailed, temp.commit());
      EXPECT_EQ(faults_.injected(), temp.status().reason());
    }
    EXPECT_EQ(Names{}, names());
    // The named file's removal, then the folder's sync.
    auto removal = std::find(log_.rbegin(), log_.rend(), "removeFile");
    ASSERT_NE(log_.rend(), removal);
    EXPECT_NE(log_.rbegin(), removal);
    EXPECT_NE(std::find(log_.rbegin(), removal, "syncDirectory"), removal);
  }
}

TEST_F(TempFileTest, LeftWithoutCommitTheTemporaryFileGoes) {
  {
    TempFile temp;
    ASSERT_TRUE(temp.create("Out.log"));
    ASSERT_TRUE(temp.file().write("partial", 7).ok());
    EXPECT_EQ(1u, names().size());
    EXPECT_EQ(
        0u, SimulatedSystem::normalPath(temp.path()).rfind("out/Out.log.", 0));
  }
  EXPECT_EQ(Names{}, names());
}

// Every path is made through the base's path room: where the final name
// or a temporary one would not fit, nothing is tried.
TEST_F(TempFileTest, APathThatDoesNotFitTheRoomIsNeverTried) {
  const std::string finalName = "Out.log";
  const std::string tempName =
      finalName + "." + std::to_string(platform::processId()) + "-0.tmp";
  // The final name does not fit; it fits, but the temporary name does not.
  for (const std::string& name : {finalName, tempName}) {
    SCOPED_TRACE(name);
    // A base that leaves room for one character less than the name.
    std::string base(kMaxPathSize - name.size(), 'd');
    base.back() = platform::kPathSeparator;
    std::snprintf(baseDirectory, sizeof baseDirectory, "%s", base.c_str());
    TempFile temp;
    EXPECT_FALSE(temp.create(finalName.c_str()));
    EXPECT_EQ(kPathTooLong, temp.status().reason());
  }
}

// A temporary file that an earlier run with the same process number left
// (a forced kill) is passed by, never taken over nor a reason to stop.
TEST_F(TempFileTest, ALeftoverOfThisProcessNumberIsPassedBy) {
  const std::string leftover =
      "out/Out.log." + std::to_string(platform::processId()) + "-0.tmp";
  sim_.addFile(leftover, "an earlier run's");
  {
    TempFile temp;
    ASSERT_TRUE(temp.create("Out.log"));
    EXPECT_NE(leftover, SimulatedSystem::normalPath(temp.path()));
    ASSERT_TRUE(temp.file().write("joined\n", 7).ok());
    EXPECT_EQ(TempFile::Commit::kDone, temp.commit());
  }
  EXPECT_EQ("an earlier run's", sim_.file(leftover));
  EXPECT_EQ("joined\n", sim_.file("out/Out.log"));
}

}  // namespace
