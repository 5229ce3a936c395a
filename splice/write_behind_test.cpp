#include "splice/write_behind.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "tests/doubles/fault_layer.h"
#include "tests/doubles/system_errors.h"
#include "tests/support/test_util.h"

namespace {

namespace fs = std::filesystem;

// Many puts of sizes from one byte to several buffers, with settles between
// some of them: the file holds every byte, in order.
TEST(WriteBehind, KeepsEveryByteInOrder) {
  ScratchDirectory dir("write-behind");
  fs::path path = fs::u8path(dir.path() + "out");
  std::string expected;
  {
    platform::Status status;
    std::unique_ptr<platform::OutputFile> file =
        platform::OutputFile::createNew(path.string(), status);
    ASSERT_TRUE(file) << status.reason();
    {
      WriteBehind out(*file);
      const size_t sizes[] = {1, 33, 4096, 524287, 524289, 1, 3 << 20, 77};
      for (int round = 0; round < 40; ++round) {
        size_t size = sizes[round % 8];
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i) {
          bytes[i] = static_cast<char>('a' + (round * 7 + i) % 26);
        }
        out.put(bytes);
        expected += bytes;
        if (round % 11 == 10) {
          ASSERT_TRUE(out.settle());
          ASSERT_EQ(expected.size(), fs::file_size(path));
        }
      }
      EXPECT_TRUE(out.settle());
      EXPECT_TRUE(out.ok());
    }
    ASSERT_TRUE(file->sync().ok());
    ASSERT_TRUE(file->close(true).ok());
  }
  EXPECT_TRUE(readWholeFile(path.string()) == expected);
  EXPECT_EQ(expected.size(), fs::file_size(path));
}

// A failed write ends the writing: the buffers put behind it are never
// written (the file is not left with a gap and later bytes after it), and
// the reason is the failed write's own, whatever later writes would say.
TEST(WriteBehind, NothingIsWrittenBehindAFailedWrite) {
  ScratchDirectory dir("write-behind-failed");
  const std::string path = dir.path() + "out";
  RestoreSystemCalls restore;
  FaultLayer faults;
  faults.install();
  platform::Status status;
  std::unique_ptr<platform::OutputFile> file =
      platform::OutputFile::createNew(path, status);
  ASSERT_TRUE(file) << status.reason();
  faults.failOp = FaultLayer::kWrite;
  faults.failCall = 2;
  faults.failError = system_error::kNoSpace;
  {
    WriteBehind out(*file);
    const std::string buffer(512 * 1024, 'x');  // one buffer each
    for (int i = 0; i < 6; ++i) {
      out.put(buffer);
    }
    EXPECT_FALSE(out.settle());
    EXPECT_EQ(system_error::kNoSpace, out.status().systemCode());
  }
  EXPECT_EQ(2, faults.count(FaultLayer::kWrite));
  ASSERT_TRUE(file->close(true).ok());
  EXPECT_EQ(512u * 1024, fs::file_size(fs::u8path(path)));
}

}  // namespace
