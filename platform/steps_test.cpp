// One step inside an operation failed, as a real system fails one: each
// system call an operation makes through os::steps is failed in turn with
// an I/O error. The operation must then fail with that error's own words
// and name the call, never take it for an answer (a found file that "is no
// plain file", a name that "is there" or "is not").
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "os.h"  // the steps, beside this file
#include "platform/platform.h"
#include "tests/doubles/system_errors.h"
#include "tests/support/test_util.h"

namespace {

using platform::Status;
using platform::os::Steps;

const int64_t kIoError = system_error::kIo;

// Counts every step made and fails the one asked for.
struct StepFault {
  Steps real;
  int made = 0;
  int failAt = 0;            // the number of the step to fail; 0: none
  int64_t error = kIoError;  // what it fails with
  // Besides: steps of a kind (by its index in kStepCalls) that fail
  // wherever they come, so many more times, with that error.
  struct KindFailure {
    int times = 0;
    int64_t error = kIoError;
  } kinds[16];
  bool counting = true;         // false once the operation under test has ended
  const char* failedCall = "";  // the system's name of the step failed
};
StepFault fault;

// The system's name of each step, as a failure of it names the call.
#ifdef _WIN32
const char* const kStepCalls[] = {"CreateFileW",
                                  "GetFileType",
                                  "GetFileInformationByHandleEx",
                                  "GetFileInformationByHandle",
                                  "SetFileInformationByHandle",
                                  "SetEndOfFile",
                                  "GetFileAttributesW",
                                  "DeleteFileW"};
#else
const char* const kStepCalls[] = {"stat",  "lstat",   "open",      "open",
                                  "fstat", "fstatat", "ftruncate", "mkdir"};
#endif
static_assert(sizeof(Steps) == std::size(kStepCalls) * sizeof(void (*)()),
              "every step has its name");

template <typename T>
struct StepHook;
template <typename R, typename... A>
struct StepHook<R (*Steps::*)(A...)> {
  template <R (*Steps::*Member)(A...), int Index>
  static R call(A... args) {
    if (!fault.counting) {
      return (fault.real.*Member)(args...);
    }
    int64_t error = fault.error;
    StepFault::KindFailure& kind = fault.kinds[Index];
    if (kind.times > 0) {
      --kind.times;
      error = kind.error;
      ++fault.made;
    } else if (++fault.made != fault.failAt) {
      return (fault.real.*Member)(args...);
    }
    fault.failedCall = kStepCalls[Index];
#ifdef _WIN32
    SetLastError(static_cast<DWORD>(error));
    if constexpr (std::is_same_v<R, HANDLE>) {
      return INVALID_HANDLE_VALUE;
    } else if constexpr (std::is_same_v<R, DWORD> &&
                         std::is_same_v<std::tuple<A...>,
                                        std::tuple<LPCWSTR>>) {
      // GetFileAttributesW, the one step that takes a name and answers
      // with a number
      return INVALID_FILE_ATTRIBUTES;
    } else {
      return 0;  // FALSE; FILE_TYPE_UNKNOWN
    }
#else
    errno = static_cast<int>(error);
    return -1;
#endif
  }
};

class StepSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = platform::os::steps;
    fault = StepFault();
    fault.real = saved_;
#define LOGWELD_STEP(member, index)                                      \
  platform::os::steps.member =                                           \
      &StepHook<decltype(&Steps::member)>::template call<&Steps::member, \
                                                         index>
#ifdef _WIN32
    LOGWELD_STEP(createFile, 0);
    LOGWELD_STEP(fileType, 1);
    LOGWELD_STEP(informationByHandleEx, 2);
    LOGWELD_STEP(informationByHandle, 3);
    LOGWELD_STEP(setInformationByHandle, 4);
    LOGWELD_STEP(setEndOfFile, 5);
    LOGWELD_STEP(fileAttributes, 6);
    LOGWELD_STEP(deleteFile, 7);
#else
    LOGWELD_STEP(stat, 0);
    LOGWELD_STEP(lstat, 1);
    LOGWELD_STEP(open, 2);
    LOGWELD_STEP(openat, 3);
    LOGWELD_STEP(fstat, 4);
    LOGWELD_STEP(fstatat, 5);
    LOGWELD_STEP(ftruncate, 6);
    LOGWELD_STEP(mkdir, 7);
#endif
#undef LOGWELD_STEP
  }
  void TearDown() override {
    platform::os::steps = saved_;
  }

  Steps saved_;
  ScratchDirectory dir_{"steps"};
};

TEST_F(StepSweep, EachStepFailedGivesItsOwnReason) {
  const std::string plain = native(dir_.path() + "Record001.log");
  const std::string fresh = native(dir_.path() + "Playfile.log");
  const std::string trace = native(dir_.path() + "SpliceTrace.txt");
  writeWholeFile(plain, "00000001 0000 0000 00c8 00000000\n");
  struct Operation {
    const char* label;
    std::function<Status()> run;
  };
  const Operation operations[] = {
      {"openRead of a plain file",
       [&] {
         platform::FileIdentity identity;
         platform::FileHandle file = platform::kNoHandle;
         Status status = platform::systemCalls.openRead(plain, file, identity);
         fault.counting = false;
         if (status.ok()) {
           EXPECT_TRUE(platform::systemCalls.closeFile(file).ok());
         }
         return status;
       }},
      {"pathExists of a file that is there",
       [&] {
         bool exists = false;
         Status status = platform::pathExists(plain, exists);
         EXPECT_EQ(status.ok(), exists);
         return status;
       }},
      {"pathExists of a name that is free",
       [&] {
         bool exists = true;
         Status status = platform::pathExists(fresh, exists);
         EXPECT_FALSE(exists);
         return status;
       }},
      {"createNew",
       [&] {
         platform::FileHandle file = platform::kNoHandle;
         Status status = platform::systemCalls.createNew(fresh, file);
         fault.counting = false;
         if (status.ok()) {
           EXPECT_TRUE(platform::systemCalls.keepFile(file).ok());
           EXPECT_TRUE(platform::systemCalls.closeFile(file).ok());
         }
         std::remove(fresh.c_str());
         return status;
       }},
#ifdef __linux__
      // A file made without a name, then named through its descriptor
      // (the scratch folder's file system must have such files: ext4,
      // xfs, btrfs, f2fs, tmpfs).
      {"createUnnamed, then nameOpenFile",
       [&] {
         platform::FileHandle file = platform::kNoHandle;
         Status status = platform::systemCalls.createUnnamed(dir_.path(), file);
         if (status.ok()) {
           status = platform::systemCalls.nameOpenFile(
               file, platform::FileMade::kUnnamed, fresh);
           fault.counting = false;
           EXPECT_TRUE(platform::systemCalls.closeFile(file).ok());
         }
         fault.counting = false;
         std::remove(fresh.c_str());
         return status;
       }},
#endif
#ifdef _WIN32
      // Named by path elsewhere: only Windows names an open file.
      {"nameOpenFile of a file just made",
       [&] {
         const std::string made = fresh + ".made";
         platform::FileHandle file = platform::kNoHandle;
         fault.counting = false;
         EXPECT_TRUE(platform::systemCalls.createNew(made, file).ok());
         fault.counting = true;
         Status status = platform::systemCalls.nameOpenFile(
             file, platform::FileMade::kUnnamed, fresh);
         fault.counting = false;
         // The rename is the first step: failed, nothing has the new name.
         bool named = false;
         EXPECT_TRUE(platform::pathExists(fresh, named).ok());
         EXPECT_EQ(fault.failAt != 1, named);
         EXPECT_TRUE(platform::systemCalls.closeFile(file).ok());
         std::remove(fresh.c_str());
         std::remove(made.c_str());
         return status;
       }},
#endif
      {"folderIdentity of a folder",
       [&] {
         platform::FileIdentity identity;
         Status status = platform::folderIdentity(dir_.path(), identity);
         EXPECT_EQ(status.ok(), identity.known);
         return status;
       }},
      {"openTrace beside the program",
       [&] {
         std::FILE* file = nullptr;
         Status status = platform::openTraceFile(
             trace, platform::TraceFolder::kAsItIs, file);
         if (file != nullptr) {
           std::fclose(file);
         }
         return status;
       }},
  };
  for (const Operation& operation : operations) {
    SCOPED_TRACE(operation.label);
    fault.made = 0;
    fault.failAt = 0;
    fault.counting = true;
    ASSERT_TRUE(operation.run().ok());
    const int steps = fault.made;
    EXPECT_GT(steps, 0);
    for (int step = 1; step <= steps; ++step) {
      SCOPED_TRACE(::testing::Message() << "step " << step << " failed");
      fault.made = 0;
      fault.failAt = step;
      fault.counting = true;
      Status status = operation.run();
      EXPECT_FALSE(status.ok());
      EXPECT_EQ(Status::Kind::kFailed, status.kind());
      EXPECT_EQ(kIoError, status.systemCode());
      EXPECT_EQ(Status::systemError(kIoError, "").reason(), status.reason());
      // The failing call is named, on the path it was made on.
      EXPECT_STREQ(fault.failedCall, status.call());
      EXPECT_NE("", status.path());
    }
  }
}

// Only a plain "not there" is not there: any other answer of the look
// (a name the system calls invalid, a network path it cannot reach, no
// access) is the failure, never a free name that the output could take.
TEST_F(StepSweep, OnlyNothingThereIsNotThere) {
  struct Case {
    int64_t error;
    bool free;  // else the look fails
  };
  const Case cases[] = {
#ifdef _WIN32
      {ERROR_FILE_NOT_FOUND, true}, {ERROR_PATH_NOT_FOUND, true},
      {ERROR_INVALID_NAME, false},  {ERROR_BAD_NETPATH, false},
      {ERROR_ACCESS_DENIED, false}, {ERROR_IO_DEVICE, false},
#else
      {ENOENT, true}, {ENOTDIR, true}, {EACCES, false},
      {ELOOP, false}, {EIO, false},    {ENAMETOOLONG, false},
#endif
  };
  const std::string name = native(dir_.path() + "Playfile.log");
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "error " << c.error);
    fault.made = 0;
    fault.failAt = 1;
    fault.error = c.error;
    bool exists = true;
    Status status = platform::pathExists(name, exists);
    EXPECT_FALSE(exists);
    EXPECT_EQ(c.free, status.ok());
    if (!c.free) {
      EXPECT_EQ(c.error, status.systemCode());
    }
  }
}

#ifdef _WIN32
// A new file that cannot be marked for removal at its closing is removed
// by its name at once, a removal that waits out a program holding the
// file as every removal does; one that cannot be removed is named in the
// failure's words, and stays.
TEST_F(StepSweep, ANewFileThatCannotBeMarkedIsRemovedOrNamed) {
  const std::string name = native(dir_.path() + "Playfile.log.1-0.tmp");
  const int kMark = 4;    // SetFileInformationByHandle
  const int kDelete = 7;  // DeleteFileW
  struct Case {
    int64_t deleteError;
    int deleteFailures;
    bool leftBehind;
  };
  const Case cases[] = {
      {ERROR_SUCCESS, 0, false},
      {ERROR_SHARING_VIOLATION, 3, false},  // held, then let go
      {ERROR_WRITE_PROTECT, 1, true},
  };
  const std::string plain = Status::systemError(kIoError, "").reason();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "the removal fails " << c.deleteFailures << " times with "
                 << c.deleteError);
    fault.made = 0;
    fault.failAt = 0;
    fault.kinds[kMark] = {1, kIoError};
    fault.kinds[kDelete] = {c.deleteFailures, c.deleteError};
    platform::FileHandle file = platform::kNoHandle;
    Status status = platform::systemCalls.createNew(name, file);
    fault.counting = false;
    EXPECT_EQ(0, fault.kinds[kDelete].times);  // every failure was met
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(kIoError, status.systemCode());
    EXPECT_EQ(c.leftBehind ? plain + "; " + name + " was left behind" : plain,
              status.reason());
    bool exists = false;
    EXPECT_TRUE(platform::pathExists(name, exists).ok());
    EXPECT_EQ(c.leftBehind, exists);
    std::remove(name.c_str());
    fault.counting = true;
  }
}
#endif

#ifdef __linux__
// An open output file is named by which call made it, never by the link
// count the system tells of it, which some FUSE file systems leave unset:
// a named file said to have no link is still named by path (nothing named
// through its descriptor), a file made without a name said to have one is
// still linked. The scratch folder's file system must have files without
// a name (ext4, xfs, btrfs, f2fs, tmpfs).
nlink_t liedLinkCount = 0;

int fstatLying(int fd, struct stat* info) {
  int result = fault.real.fstat(fd, info);
  info->st_nlink = liedLinkCount;
  return result;
}

TEST_F(StepSweep, AnOutputIsNamedByHowItWasMadeNotItsLinkCount) {
  struct Case {
    const char* what;
    bool unnamed;
    nlink_t linkCount;
  };
  const Case cases[] = {
      {"a named file said to have no link", false, 0},
      {"a named file as it is", false, 1},
      {"a file without a name said to have one", true, 1},
      {"a file without a name as it is", true, 0},
  };
  fault.counting = false;
  platform::os::steps.fstat = fstatLying;
  const std::string made = dir_.path() + "Playfile.log.1-0.tmp";
  const std::string to = dir_.path() + "Playfile.log";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    liedLinkCount = c.linkCount;
    Status status;
    std::unique_ptr<platform::OutputFile> file =
        c.unnamed ? platform::OutputFile::createUnnamed(dir_.path(), status)
                  : platform::OutputFile::createNew(made, status);
    ASSERT_TRUE(file) << status.reason();
    ASSERT_TRUE(file->write("joined\n", 7).ok());
    status = file->nameWhileOpen(to);
    EXPECT_TRUE(file->close(true).ok());
    if (c.unnamed) {
      EXPECT_TRUE(status.ok()) << status.reason();
      EXPECT_EQ(std::vector<std::string>{"Playfile.log"}, dir_.names());
    } else {
      EXPECT_EQ(Status::Kind::kUnsupported, status.kind()) << status.reason();
      EXPECT_EQ(std::vector<std::string>{"Playfile.log.1-0.tmp"}, dir_.names());
    }
    dir_.clear();
  }
}
#endif

}  // namespace
