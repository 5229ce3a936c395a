#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "tests/support/test_util.h"

namespace {

// The Windows search also matches 8.3 short names; this filter keeps only
// long names that match the pattern themselves.
TEST(Files, OnlyLongNamesThatMatchThePattern) {
  using platform::LetterCase;
  struct Case {
    const char* name;
    bool kept;         // letters without regard to case (Windows)
    bool keptExactly;  // letters exactly (POSIX)
  };
  const Case cases[] = {
      {"Record001.log", true, true},
      {"record001.LOG", true, false},
      {"Record.log", true, true},
      {"Record.log.log", true, true},
      // Non-ASCII bytes are compared as bytes.
      {"Record\xc3\xa4.log", true, true},
      {"RECORD~1.LOG", true, false},   // a long name that looks short
      {"Record1.logx", false, false},  // reached through its short name
      {"Record001.log.bak", false, false},
      {"Record001.lo", false, false},
      {"Recor.log", false, false},
      {"XRecord001.log", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.kept, platform::matchesWildcard("Record*.log", c.name,
                                                LetterCase::kAsciiFolded));
    EXPECT_EQ(c.keptExactly, platform::matchesWildcard("Record*.log", c.name,
                                                       LetterCase::kExact));
  }
  for (LetterCase letters : {LetterCase::kExact, LetterCase::kAsciiFolded}) {
    EXPECT_TRUE(platform::matchesWildcard("*", "", letters));
    EXPECT_TRUE(platform::matchesWildcard("a*b*c", "aXXbYbZc", letters));
    EXPECT_FALSE(platform::matchesWildcard("a*b*c", "aXXbYbZ", letters));
  }
}

// Listings in NTFS's order on every platform: where two files could join
// at one point, the first listed joins, so the order decides the join.
TEST(Files, ListedInTheOrderOfNtfs) {
  struct Case {
    const char* first;
    const char* second;
  };
  const Case cases[] = {
      // Letters as capitals: 'A' comes before '_' and the other signs
      // between the capitals and the small letters.
      {"Recorda.log", "Record_x.log"},
      {"Recorda.log", "Record^.log"},
      {"RecordA.log", "Recordb.log"},
      {"recordA.log", "RECORDb.log"},
      // Signs before the capitals, digits and shorter names first.
      {"Record-.log", "Recorda.log"},
      {"Record1.log", "Record10.log"},
      {"Record.log", "Record0.log"},
      {"Logs00", "Logs00x"},
      // Non-ASCII bytes after every ASCII one, as their letters come after.
      {"Recordz.log", "Record\xc3\xa4.log"},
      // The same in capitals: byte order.
      {"RECORD1.LOG", "Record1.log"},
      {"Logs02", "logs02"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " before " + c.second);
    EXPECT_TRUE(platform::listedBefore(c.first, c.second));
    EXPECT_FALSE(platform::listedBefore(c.second, c.first));
    EXPECT_FALSE(platform::listedBefore(c.first, c.first));
  }
}

// What the system says of the file at `path`, asked plainly: a handle of
// its own and the one call that tells it all (Windows), or stat (POSIX).
platform::FileIdentity plainIdentity(const std::string& path) {
  platform::FileIdentity identity;
#ifdef _WIN32
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  BY_HANDLE_FILE_INFORMATION info;
  if (file == INVALID_HANDLE_VALUE) {
    return identity;
  }
  if (GetFileInformationByHandle(file, &info)) {
    identity.device = info.dwVolumeSerialNumber;
    identity.index = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    identity.size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    identity.modified = static_cast<int64_t>(
        (uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
        info.ftLastWriteTime.dwLowDateTime);
    identity.known = true;
  }
  CloseHandle(file);
#else
  struct stat info;
  if (stat(path.c_str(), &info) == 0) {
    identity.device = static_cast<uint64_t>(info.st_dev);
    identity.index = static_cast<uint64_t>(info.st_ino);
    identity.size = static_cast<uint64_t>(info.st_size);
    identity.modified = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                        info.st_mtim.tv_nsec;
    identity.known = true;
  }
#endif
  return identity;
}

// An open file's identity is taken once, at the open, and however the
// platform makes it cheap (on Windows the volume is asked once per
// folder), it is what the system says of that file.
TEST(Files, AnOpenFileIsKnownAsTheSystemKnowsIt) {
  ScratchDirectory scratch("identity");
  namespace fs = std::filesystem;
  const fs::path base(scratch.path());
  fs::create_directory(base / "Logs00");
  fs::create_directory(base / "Logs01");
  const char* const kFiles[] = {"Record1.log", "Logs00/Record2.log",
                                "Logs00/Record3.log", "Logs01/Record4.log"};
  int size = 1;
  for (const char* name : kFiles) {
    std::ofstream(base / name, std::ios::binary) << std::string(size *= 7, 'x');
  }
  fs::create_hard_link(base / "Logs00/Record2.log", base / "Logs01/Again.log");
  const char* const kOpened[] = {"Record1.log", "Logs00/Record2.log",
                                 "Logs00/Record3.log", "Logs01/Record4.log",
                                 "Logs01/Again.log"};
  std::vector<platform::FileIdentity> identities;
  for (const char* name : kOpened) {
    std::string path = (base / name).make_preferred().string();
    SCOPED_TRACE(path);
    platform::Status status;
    std::unique_ptr<platform::InputFile> file =
        platform::InputFile::openRegular(path, status);
    ASSERT_TRUE(file != nullptr) << status.reason();
    const platform::FileIdentity& opened = file->identity();
    platform::FileIdentity plain = plainIdentity(path);
    ASSERT_TRUE(opened.known && plain.known);
    EXPECT_EQ(plain.device, opened.device);
    EXPECT_EQ(plain.index, opened.index);
    EXPECT_EQ(plain.size, opened.size);
    EXPECT_EQ(plain.modified, opened.modified);
    identities.push_back(opened);
  }
  // Each file is itself, and a second name of one is that one.
  for (size_t i = 0; i < identities.size(); ++i) {
    for (size_t j = 0; j < identities.size(); ++j) {
      bool same = i == j || (i == 1 && j == 4) || (i == 4 && j == 1);
      EXPECT_EQ(same, identities[i].sameFile(identities[j])) << i << " " << j;
    }
  }
}

// A folder is known by what it is, whatever name it is reached by: the
// search takes each folder once.
TEST(Files, AFolderIsKnownByWhatItIs) {
  ScratchDirectory scratch("folders");
  namespace fs = std::filesystem;
  const fs::path base(scratch.path());
  fs::create_directory(base / "Logs00");
  fs::create_directory(base / "Logs01");
  std::ofstream(base / "Record1.log") << "x";
  auto identityOf = [&](const char* name, platform::Status& status) {
    platform::FileIdentity identity;
    status = platform::folderIdentity((base / name).make_preferred().string(),
                                      identity);
    return identity;
  };
  platform::Status status;
  const platform::FileIdentity logs00 = identityOf("Logs00", status);
  ASSERT_TRUE(status.ok()) << status.reason();
  ASSERT_TRUE(logs00.known);
  EXPECT_TRUE(logs00.sameFile(identityOf("Logs00/.", status)));
  EXPECT_TRUE(logs00.sameFile(identityOf("Logs01/../Logs00", status)));
  EXPECT_FALSE(logs00.sameFile(identityOf("Logs01", status)));
  EXPECT_TRUE(status.ok()) << status.reason();
  EXPECT_FALSE(logs00.sameFile(identityOf(".", status)));
#ifndef _WIN32
  fs::create_directory_symlink("Logs00", base / "logs00");
  EXPECT_TRUE(logs00.sameFile(identityOf("logs00", status)));
#endif
  for (const char* notAFolder : {"Record1.log", "Logs02"}) {
    SCOPED_TRACE(notAFolder);
    EXPECT_FALSE(identityOf(notAFolder, status).known);
    EXPECT_EQ(platform::Status::Kind::kNoFile, status.kind());
  }
}

#ifndef _WIN32
// Installed is told by the folder of the program's path as the run knows
// it (the system's word, else argument 0), compared by where the folders
// really are: so an installed program started by the loader, whose system
// word names none, is still known by its argument 0.
TEST(Files, InstalledIsToldByTheProgramsFolder) {
  ScratchDirectory scratch("installed");
  namespace fs = std::filesystem;
  const fs::path base(scratch.path());
  fs::create_directory(base / "bin");
  fs::create_directory(base / "other");
  fs::create_directory_symlink("bin", base / "linked");
  const std::string bin = (base / "bin").string();
  struct Case {
    std::string programPath;
    bool installed;
  };
  const Case cases[] = {
      {(base / "bin" / "logweld").string(), true},
      {(base / "linked" / "logweld").string(), true},
      {(base / "other" / ".." / "bin" / "logweld").string(), true},
      {(base / "other" / "logweld").string(), false},
      {"logweld", false},  // a bare name: no folder told
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.programPath);
    EXPECT_EQ(c.installed, platform::runsFrom(bin.c_str(), c.programPath));
  }
  EXPECT_FALSE(platform::runsFrom("", (base / "bin" / "logweld").string()));
}
#endif

}  // namespace
