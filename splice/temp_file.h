// A file written under a temporary name beside its final one, and given
// the final name only once it is complete and on the disk, never replacing
// anything. A file that has its final name is therefore always complete.
//
// Calling sequence:
//
//   TempFile temp;
//   if (!temp.create("Playfile.log")) { ...cannot create... }  // in the base
//   ...write through temp.file()...
//   switch (temp.commit()) {
//     case TempFile::Commit::kDone:      the file has its final name
//     case TempFile::Commit::kNameTaken: something else has it meanwhile
//     case TempFile::Commit::kFailed:    writing, syncing or naming failed
//   }
//
// Where the file system can make a file with no name (Linux's O_TMPFILE:
// ext4, xfs, btrfs, f2fs, tmpfs), the temporary file has none: nothing
// whatever is left of it by a failure, a kill or a power cut, and it is
// named at the end by a link to the open file, which never replaces.
//
// Failures and cleanup: whatever commit() returns other than kDone, and
// however the object is left without a commit (an early return, a failed
// write), the temporary file is removed. While it exists, an interruption
// of the program (Ctrl-C, a termination request, a hang-up; the console's
// events on Windows) removes it too. Only a power cut or a forced kill can
// leave a named one behind.
//
// Giving the name: on Windows through the open file's handle, so that no
// other program (a virus scanner, an indexer) can take hold of the file
// between its closing and its naming; on Linux an unnamed file by the
// link. Where files are named by path (POSIX), once closed: a rename that
// refuses to replace where the file system has one; else a second name
// (hard link) and removal of the first; else, as on FAT and exFAT, a check
// that the name is free and a plain rename, where two runs started in the
// same instant could race for the name. Afterwards the name is made
// durable, so that it survives a power cut: the directory synced (first
// the whole file system where the kernel's sync of a folder is known not
// to be enough, vfat and ntfs3; also where it refuses to sync a folder),
// or on Windows, where no directory sync exists, the renamed file flushed
// while still open (its metadata, the new name among it; a move by path is
// written through). Where that fails, commit() fails and the file so named
// is removed again, the removal synced too; should the removal fail (a
// disk that has gone away), the file stays, complete,
// and the reason ends with kLeftNamedNote.
#ifndef LOGWELD_SPLICE_TEMP_FILE_H_
#define LOGWELD_SPLICE_TEMP_FILE_H_

#include <memory>
#include <string>

#include "platform/platform.h"

// Ends the reason of a failure after the naming that left the named file.
constexpr char kLeftNamedNote[] =
    "; it was named and could not be removed again";
// The reason where something took the final name.
extern const char kNameTaken[];

class TempFile {
 public:
  enum class Commit { kDone, kNameTaken, kFailed };

  TempFile() = default;
  // Removes the temporary file unless commit() gave it its final name.
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // The longest name create() may give a temporary file whose final name
  // is `finalName`, whatever the process number: a path that holds it holds
  // every one.
  static std::string longestName(const char* finalName);

  // Creates a new temporary file in the base directory whose name starts
  // with `finalName` and matches no record file pattern, its paths made by
  // joinBase (report/paths.h). False when no such file can be created
  // (kPathTooLong where a path does not fit).
  bool create(const char* finalName);
  // The open temporary file, between a successful create() and commit().
  platform::OutputFile& file() { return *file_; }
  // Syncs the file, gives it its final name as above and closes it.
  Commit commit();
  // The temporary file's path, while it exists; empty where it has none.
  const std::string& path() const { return path_; }
  // Why create() or commit() failed.
  const platform::Status& status() const { return status_; }

 private:
  // Gives the closed file its final name by the strongest means there is;
  // `named` tells whether the final name was given, even where the call
  // then failed (a temporary name that could not be removed).
  platform::Status giveFinalName(bool& named);
  // Removes the temporary file and ends its registration.
  void discard();
  // Keeps why, removes the temporary file and returns kNameTaken where the
  // name was taken, else kFailed.
  Commit fail(const platform::Status& status);
  // Keeps why, and removes the file that has just been given its final
  // name, for a failure after the naming. Where that removal fails too,
  // the reason says that the file is there under its final name.
  Commit failNamed(const platform::Status& status);

  std::unique_ptr<platform::OutputFile> file_;
  std::string directory_;
  std::string path_;
  std::string finalPath_;
  platform::Status status_;
};

#endif  // LOGWELD_SPLICE_TEMP_FILE_H_
