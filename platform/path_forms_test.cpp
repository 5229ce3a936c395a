#include "path_forms.h"  // the platform's own, beside this file

#include <gtest/gtest.h>

#include <string>

namespace {

namespace paths = platform::windows_paths;

// The folder part of a path a user gives on Windows, and whether it is
// relative to a drive's current folder.
TEST(WindowsPathForms, FolderPartAndDriveRelative) {
  struct Case {
    std::string path;
    size_t folderPart;
    bool driveRelative;
  };
  const Case cases[] = {
      {"Record005.log", 0, false},
      {"C:Record005.log", 2, true},  // drive C's current folder
      {"c:x\\Record005.log", 4, true},
      {"C:", 2, true},
      {"C:\\Record005.log", 3, false},
      {"C:/Record005.log", 3, false},
      {"C:\\rec\\Logs01/Record005.log", 14, false},  // mixed separators
      {"rec/Logs01\\Record005.log", 11, false},
      {"\\\\server\\share\\Record005.log", 15, false},  // UNC
      {"\\\\?\\C:\\rec\\Record005.log. ", 11, false},   // long form
      {"\\\\.\\NUL", 4, false},                         // a device
      {"1:Record005.log", 0, false},                    // no drive letter
      {":Record005.log", 0, false},
      {"", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.folderPart, paths::folderPartLength(c.path));
    EXPECT_EQ(c.driveRelative, paths::isDriveRelative(c.path));
    EXPECT_EQ(c.driveRelative, paths::isDriveRelative(
                                   std::wstring(c.path.begin(), c.path.end())));
  }
}

// A drive-relative path is resolved from that drive's current folder: the
// process's own where it is on that drive (whatever "=X:" says: a program
// started in another folder by start /D or a shortcut), else as cmd keeps
// it in "=X:", else from its root.
TEST(WindowsPathForms, DriveRelativeFromTheDrivesFolder) {
  EXPECT_EQ(L"=Z:", paths::driveVariableName(L'z'));
  EXPECT_EQ(L"=Z:", paths::driveVariableName(L'Z'));
  struct Case {
    std::wstring path;
    std::wstring current;   // the process's current folder
    std::wstring variable;  // the value of "=X:"; empty: not set
    std::wstring resolved;
  };
  const Case cases[] = {
      {L"Z:Record005.log", L"C:\\x", L"", L"Z:\\Record005.log"},
      {L"z:Record005.log", L"C:\\x", L"", L"Z:\\Record005.log"},
      {L"Z:Record005.log", L"C:\\x", L"Z:\\rec", L"Z:\\rec\\Record005.log"},
      {L"Z:Record005.log", L"C:\\x", L"Z:\\rec\\", L"Z:\\rec\\Record005.log"},
      {L"Z:Logs01\\Record005.log", L"C:\\x", L"Z:/rec/",
       L"Z:/rec/Logs01\\Record005.log"},
      {L"Z:", L"C:\\x", L"Z:\\rec", L"Z:\\rec\\"},
      // On the current drive: its current folder, not "=Z:".
      {L"Z:Record005.log", L"Z:\\rec", L"Z:\\other", L"Z:\\rec\\Record005.log"},
      {L"z:Record005.log", L"Z:\\rec\\", L"", L"Z:\\rec\\Record005.log"},
      {L"Z:Record005.log", L"z:\\rec", L"Z:\\other", L"z:\\rec\\Record005.log"},
      {L"Z:", L"Z:\\", L"Z:\\other", L"Z:\\"},
      // A current folder on a share is on no drive.
      {L"Z:Record005.log", L"\\\\server\\share", L"Z:\\rec",
       L"Z:\\rec\\Record005.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path.begin(), c.path.end()) + " in " +
                 std::string(c.current.begin(), c.current.end()));
    ASSERT_TRUE(paths::isDriveRelative(c.path));
    EXPECT_EQ(c.resolved, paths::inDriveFolder(
                              c.path, paths::driveFolder(c.path[0], c.current,
                                                         c.variable)));
  }
}

// What the wide calls are given: a path already in the long form or a
// device's as it is (trailing dots and spaces kept); a full path the
// system made in the long form, UNC paths in theirs.
TEST(WindowsPathForms, TheFormTheWideCallsTake) {
  struct Case {
    std::wstring path;
    bool asItIs;
  };
  const Case given[] = {
      {L"", true},
      {L"\\\\?\\C:\\rec\\Record005.log", true},
      {L"\\\\?\\C:\\rec\\Record005.log. ", true},
      {L"\\\\?\\UNC\\server\\share\\Record005.log", true},
      {L"\\\\.\\NUL", true},
      {L"\\\\.\\COM1", true},
      {L"C:\\rec\\Record005.log", false},
      {L"C:Record005.log", false},
      {L"\\\\server\\share\\Record005.log", false},
      {L"rec\\Record005.log", false},
      {L"\\\\?", false},
  };
  for (const Case& c : given) {
    SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
    EXPECT_EQ(c.asItIs, paths::takenAsItIs(c.path));
  }
  struct Made {
    std::wstring full;  // as GetFullPathNameW makes it
    std::wstring taken;
  };
  const Made made[] = {
      {L"C:\\rec\\Record005.log", L"\\\\?\\C:\\rec\\Record005.log"},
      {L"\\\\server\\share\\Record005.log",
       L"\\\\?\\UNC\\server\\share\\Record005.log"},
      {L"\\\\.\\NUL", L"\\\\.\\NUL"},
  };
  for (const Made& m : made) {
    SCOPED_TRACE(std::string(m.full.begin(), m.full.end()));
    EXPECT_EQ(m.taken, paths::longForm(L"\\\\?\\" + m.full));
  }
}

// The program's own path, as the system gives it, in the form the program
// takes it: the trace goes beside it, so a form that would be read as
// another path (a relative one) loses the trace.
TEST(WindowsPathForms, TheProgramsOwnPath) {
  struct Case {
    std::wstring given;  // as GetModuleFileNameW gives it
    std::wstring taken;
  };
  const Case cases[] = {
      {L"C:\\bin\\logweld.exe", L"C:\\bin\\logweld.exe"},
      {L"\\\\?\\C:\\bin\\logweld.exe", L"C:\\bin\\logweld.exe"},
      {L"\\\\?\\d:/bin/logweld.exe", L"d:/bin/logweld.exe"},
      // A volume without a drive letter: as it is, a path from its root.
      {L"\\\\?\\Volume{0a1b2c3d-0000-0000-0000-100000000000}\\bin\\logweld.exe",
       L"\\\\?\\Volume{0a1b2c3d-0000-0000-0000-100000000000}\\bin\\logweld."
       L"exe"},
      {L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume3\\logweld.exe",
       L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume3\\logweld.exe"},
      {L"\\\\?\\UNC\\server\\share\\logweld.exe",
       L"\\\\?\\UNC\\server\\share\\logweld.exe"},
      {L"\\\\server\\share\\logweld.exe", L"\\\\server\\share\\logweld.exe"},
      {L"\\\\?\\C:", L"\\\\?\\C:"},
      {L"", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.given.begin(), c.given.end()));
    EXPECT_EQ(c.taken, paths::ownPathForm(c.given));
  }
}

}  // namespace
