#include "splice/temp_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "report/paths.h"
#include "tests/test_util.h"

namespace {

using platform::Status;
using platform::systemCalls;
using Names = std::vector<std::string>;

// What the file system is made to say, and what was asked of it.
struct FileSystemModel {
  bool handleNames = true;      // false: naming an open file unsupported
  bool noReplaceRename = true;  // false: reported unsupported
  bool links = true;            // false: reported unsupported
  bool directorySyncFails = false;
  std::vector<std::string> calls;  // the naming calls, in order
  std::string tempPath;            // the temporary file being named
};
FileSystemModel model;
platform::SystemCalls real;

Status unsupported() {
  return Status::failure("not here", Status::Kind::kUnsupported);
}

// Naming through the handle, as Windows does it, made of calls every
// platform has: the file takes the name unless something has it, and stays.
Status nameOpenFile(platform::FileHandle file, const std::string& to) {
  model.calls.push_back("nameOpenFile");
  if (!model.handleNames) {
    return unsupported();
  }
  bool taken = false;
  Status looked = platform::pathExists(to, taken);
  if (!looked.ok() || taken) {
    return looked.ok() ? Status::failure("taken", Status::Kind::kExists)
                       : looked;
  }
  Status named = real.renameFile(model.tempPath, to);
  return named.ok() ? real.keepFile(file) : named;
}

Status renameNoReplace(const std::string& from, const std::string& to) {
  model.calls.push_back("renameNoReplace");
  return model.noReplaceRename ? real.renameNoReplace(from, to) : unsupported();
}
Status linkFile(const std::string& from, const std::string& to) {
  model.calls.push_back("link");
  return model.links ? real.linkFile(from, to) : unsupported();
}
Status renameFile(const std::string& from, const std::string& to) {
  model.calls.push_back("rename");
  return real.renameFile(from, to);
}
Status syncDirectory(const std::string& directory) {
  model.calls.push_back("syncDirectory");
  return model.directorySyncFails ? Status::failure("no sync")
                                  : real.syncDirectory(directory);
}

class TempFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    real = systemCalls;
    model = FileSystemModel();
    systemCalls.nameOpenFile = nameOpenFile;
    systemCalls.renameNoReplace = renameNoReplace;
    systemCalls.linkFile = linkFile;
    systemCalls.renameFile = renameFile;
    systemCalls.syncDirectory = syncDirectory;
    std::snprintf(baseDirectory, sizeof baseDirectory, "%s",
                  dir_.path().c_str());
  }
  void TearDown() override { baseDirectory[0] = '\0'; }

  RestoreSystemCalls restore_;
  ScratchDirectory dir_{"temp-file"};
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
       {"nameOpenFile", "syncDirectory"}},
      {true, true, true, true, TempFile::Commit::kNameTaken, {"nameOpenFile"}},
      {false,
       true,
       true,
       false,
       TempFile::Commit::kDone,
       {"nameOpenFile", "renameNoReplace", "syncDirectory"}},
      {false,
       true,
       true,
       true,
       TempFile::Commit::kNameTaken,
       {"nameOpenFile", "renameNoReplace"}},
      {false,
       false,
       true,
       false,
       TempFile::Commit::kDone,
       {"nameOpenFile", "renameNoReplace", "link", "syncDirectory"}},
      {false,
       false,
       true,
       true,
       TempFile::Commit::kNameTaken,
       {"nameOpenFile", "renameNoReplace", "link"}},
      {false,
       false,
       false,
       false,
       TempFile::Commit::kDone,
       {"nameOpenFile", "renameNoReplace", "link", "rename", "syncDirectory"}},
      {false,
       false,
       false,
       true,
       TempFile::Commit::kNameTaken,
       {"nameOpenFile", "renameNoReplace", "link"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "handle names " << c.handleNames << ", no-replace rename "
                 << c.noReplaceRename << ", links " << c.links << ", taken "
                 << c.nameTaken);
    model.handleNames = c.handleNames;
    model.noReplaceRename = c.noReplaceRename;
    model.links = c.links;
    model.calls.clear();
    const std::string finalPath = dir_.path() + "Out.log";
    std::remove(finalPath.c_str());
    if (c.nameTaken) {
      writeWholeFile(finalPath, "someone else's");
    }
    {
      TempFile temp;
      ASSERT_TRUE(temp.create("Out.log"));
      model.tempPath = temp.path();
      ASSERT_TRUE(temp.file().write("joined\n", 7).ok());
      EXPECT_EQ(c.result, temp.commit());
    }
    EXPECT_EQ(c.calls, model.calls);
    EXPECT_EQ(c.nameTaken ? "someone else's" : "joined\n",
              readWholeFile(finalPath));
    EXPECT_EQ(Names{"Out.log"}, dir_.names());
  }
}

TEST_F(TempFileTest, NothingIsLeftWhenTheNameCannotBeMadeDurable) {
  model.directorySyncFails = true;
  TempFile temp;
  ASSERT_TRUE(temp.create("Out.log"));
  model.tempPath = temp.path();
  EXPECT_EQ(TempFile::Commit::kFailed, temp.commit());
  EXPECT_EQ("no sync", temp.status().reason());
  EXPECT_EQ(Names{}, dir_.names());
}

TEST_F(TempFileTest, LeftWithoutCommitTheTemporaryFileGoes) {
  {
    TempFile temp;
    ASSERT_TRUE(temp.create("Out.log"));
    ASSERT_TRUE(temp.file().write("partial", 7).ok());
    EXPECT_EQ(1u, dir_.names().size());
    EXPECT_EQ(0u, temp.path().rfind(dir_.path() + "Out.log.", 0));
  }
  EXPECT_EQ(Names{}, dir_.names());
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
  const std::string leftover = dir_.path() + "Out.log." +
                               std::to_string(platform::processId()) + "-0.tmp";
  writeWholeFile(leftover, "an earlier run's");
  {
    TempFile temp;
    ASSERT_TRUE(temp.create("Out.log"));
    EXPECT_NE(leftover, temp.path());
    model.tempPath = temp.path();
    ASSERT_TRUE(temp.file().write("joined\n", 7).ok());
    EXPECT_EQ(TempFile::Commit::kDone, temp.commit());
  }
  EXPECT_EQ("an earlier run's", readWholeFile(leftover));
  EXPECT_EQ("joined\n", readWholeFile(dir_.path() + "Out.log"));
}

}  // namespace
