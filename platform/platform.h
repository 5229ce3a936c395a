// The one place that talks to the operating system. The system calls have
// one implementation per platform, a file per concern on each (paths,
// identity, files, console, interrupts, places): *_posix.cpp, listed in
// posix.h, and *_win32.cpp, listed in win32.h; the file classes and the
// name filter, the same everywhere, are in files.cpp.
//
// Every file operation goes through one table, systemCalls, which a test
// can change entry by entry: to fail any call of any operation, or to make
// the file system say that it cannot do something. Each entry returns what
// became of it as a Status (platform/status.h): why it failed travels as a
// value, from the call that failed to the message that says it.
#ifndef LOGWELD_PLATFORM_PLATFORM_H_
#define LOGWELD_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/status.h"

namespace platform {

// The separator between a directory and a name in the paths the program
// makes: '/' on POSIX, '\\' on Windows.
extern const char kPathSeparator;
// The length of the folder part of a path the program is given: up to and
// including its last separator ("/" on POSIX; on Windows the later of '\\'
// and '/', which it takes both), 0 where it has none. On Windows a drive
// with no separator after it ("Z:Record005.log") is a folder part too, that
// drive's current folder ("Z:"), as Windows itself reads such a path.
size_t folderPartLength(const std::string& path);

// What tells a file's state: which file it is and how it looked.
struct FileIdentity {
  uint64_t device = 0;   // the volume's serial number on Windows
  uint64_t index = 0;    // inode; the file index on Windows
  uint64_t size = 0;     // bytes
  int64_t modified = 0;  // modification time, in the platform's units
  bool known = false;    // false until filled in

  // What names the file whatever becomes of it: its volume and index.
  std::pair<uint64_t, uint64_t> fileKey() const { return {device, index}; }
  // True when both are known and name the same file.
  bool sameFile(const FileIdentity& other) const {
    return known && other.known && fileKey() == other.fileKey();
  }
};

// A handle of an open file; kNoHandle where none could be opened.
using FileHandle = intptr_t;
constexpr FileHandle kNoHandle = -1;

// The operating system's file operations. Each entry starts as the
// platform's own.
// The folder a trace is opened in: the program's, as it is, or the user's
// own (userTraceDirectory).
enum class TraceFolder { kAsItIs, kUsersOwn };

// Which call made an output file: createNew (it has a name) or
// createUnnamed (it has none until nameOpenFile gives it one).
enum class FileMade { kNamed, kUnnamed };

struct SystemCalls {
  // Opens `path` for reading in binary mode if it is a regular file (links
  // are followed), into `file`, and fills in `identity` as the open file
  // has it: taken once, at the open, so that nothing need ask again.
  // Directories, FIFOs and devices are refused without ever blocking
  // (kNoFile, "not a plain file").
  Status (*openRead)(const std::string& path, FileHandle& file,
                     FileIdentity& identity);
  // Reads up to `size` bytes; `got` is the number read, 0 at the end.
  Status (*read)(FileHandle file, char* buffer, size_t size, size_t& got);
  // Closes a file opened by openRead or createNew; it is closed even when
  // this fails.
  Status (*closeFile)(FileHandle file);
  // Creates `path` for writing in binary mode, into `file`, failing
  // (kExists) if anything of that name exists. On Windows the file goes
  // however the process ends, until keepFile or nameOpenFile has made it
  // stay.
  Status (*createNew)(const std::string& path, FileHandle& file);
  // Creates a file for writing in binary mode that has no name at all, in
  // `directory` ("" is the current directory), into `file`: until
  // nameOpenFile names it, it goes however the process ends, and a power
  // cut leaves nothing of it. kUnsupported, and nothing made, where the
  // system or the file system has no such files (Linux's O_TMPFILE has
  // them on ext4, xfs, btrfs, f2fs and tmpfs, not on FAT, exFAT, NTFS or
  // FUSE; Windows never: there createNew's file goes at its closing).
  Status (*createUnnamed)(const std::string& directory, FileHandle& file);
  // Writes all `size` bytes, however many the system takes at a time.
  Status (*write)(FileHandle file, const char* data, size_t size);
  // Starts writing a range of the file to the disk without waiting for it;
  // a hint that cannot fail.
  void (*startWriteback)(FileHandle file, uint64_t offset, uint64_t length);
  // Forces the written data to the disk, and the file's own metadata
  // (its size; on Windows its name too, which a flush of the file writes).
  Status (*finishFile)(FileHandle file);
  // Gives an open file the name `to`, unless something has that name
  // (kExists), and makes it stay once closed; `made` says which call made
  // it, as the caller knows (no file system's answer about the file is
  // asked: some FUSE ones leave its link count unset). On Windows a file
  // made by createNew, through the handle, so that no other program can
  // open it between its closing and its naming. On POSIX only a file made
  // by createUnnamed, by a link to the open file (which never replaces);
  // kUnsupported for one made by createNew, which is named by path, and
  // nothing was changed.
  Status (*nameOpenFile)(FileHandle file, FileMade made, const std::string& to);
  // Makes a file opened by createNew stay once it is closed (on Windows it
  // is marked for removal until then).
  Status (*keepFile)(FileHandle file);
  // Sets `exists` when anything of that name exists: a file of any kind,
  // readable or not, a directory, or a link (even a dangling one); clears
  // it when plainly nothing is there. Where the system cannot tell (an I/O
  // error, a folder on the way that may not be looked in), the failure
  // and why, `exists` cleared.
  Status (*pathExists)(const std::string& path, bool& exists);
  // Removes a file. On Windows a file that another program holds for a
  // moment (a virus scanner, an indexer, a backup client) is waited for.
  Status (*removeFile)(const std::string& path);
  // Renames `from` to `to` in one step unless something is named `to`
  // (kExists); kUnsupported where the file system cannot.
  Status (*renameNoReplace)(const std::string& from, const std::string& to);
  // Makes `to` a second name of the file `from` unless `to` exists
  // (kExists); kUnsupported where the file system has no hard links.
  Status (*linkFile)(const std::string& from, const std::string& to);
  // Renames `from` to `to`, replacing a file named `to`.
  Status (*renameFile)(const std::string& from, const std::string& to);
  // Forces a directory's entries to the disk ("" is the current
  // directory). Where the file system refuses to sync a directory, the
  // whole file system is synced instead; a failure where neither can be.
  // On Linux's vfat and ntfs3, whose sync of a folder leaves a renamed
  // entry unwritten, the whole file system is synced first. Proven by the
  // real kernels' power cuts (make crash-test) on ext4, xfs, btrfs, f2fs,
  // vfat, exfat and ntfs3; on a file system without a sync of its own (a
  // shared folder of a virtual machine, 9p, some FUSE ones) the kernel's
  // syncfs returns success having written nothing, and no call tells.
  // On Windows, which has no sync of a directory, nothing: a name given
  // there is made durable by the flush of its file (finishFile) or the
  // write-through move.
  Status (*syncDirectory)(const std::string& directory);
  // Appends to `names` the bare names of the directory entries that match
  // `pattern`, a directory part followed by a wildcard name such as
  // "Logs07/Record*.log". A missing directory (or something else of that
  // name, or a link that leads nowhere) yields nothing; a failure when the
  // directory exists but could not be read. Letters match without regard
  // to ASCII case (kNameLetterCase); entries of every kind are listed
  // (folders too). POSIX delivers the names as listedBefore orders them;
  // Windows what its find-first/find-next search gives, in its order
  // (NTFS's, which is the same; FAT's, the order the entries were made).
  Status (*findFiles)(const std::string& pattern,
                      std::vector<std::string>& names);
  // Fills in `identity` with the device (volume serial on Windows) and
  // index of the folder at `path`, links followed: what it is, whatever
  // name it is reached by (its size and time where the platform tells them
  // in the same call; nothing goes by them). Fails
  // (kNoFile where nothing is there) where `path` is no folder or the
  // system cannot say; where it gives no index (0), `known` stays false.
  Status (*folderIdentity)(const std::string& path, FileIdentity& identity);
  // Opens the trace file for writing in the platform's text mode, creating
  // or truncating it, into `file`. Only a plain file is written: when
  // `path` names a link, a FIFO, a directory, a device or anything else,
  // that thing is left as it is and the open fails, as when the file cannot
  // be created. On POSIX never a file that belongs to another user (kRefused,
  // as when the system refuses it), and in the user's own folder
  // (TraceFolder::kUsersOwn) only where that folder is no link, is the
  // user's and no one else may write in it (kRefused otherwise); the file
  // is opened inside the folder that was checked, so nothing can be
  // swapped in between. Never blocks.
  Status (*openTrace)(const std::string& path, TraceFolder folder,
                      std::FILE*& file);
};
extern SystemCalls systemCalls;

// Shorthands for entries of the table that are used on their own.
inline Status pathExists(const std::string& path, bool& exists) {
  return systemCalls.pathExists(path, exists);
}
inline Status removeFile(const std::string& path) {
  return systemCalls.removeFile(path);
}
inline Status findFiles(const std::string& pattern,
                        std::vector<std::string>& names) {
  return systemCalls.findFiles(pattern, names);
}
inline Status folderIdentity(const std::string& path, FileIdentity& identity) {
  return systemCalls.folderIdentity(path, identity);
}
inline Status openTraceFile(const std::string& path, TraceFolder folder,
                            std::FILE*& file) {
  return systemCalls.openTrace(path, folder, file);
}

// Something that delivers bytes in order: a file, or memory in tests.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `size` bytes; `got` is the number read, 0 at the end.
  virtual Status read(char* buffer, size_t size, size_t& got) = 0;
};

// A regular file opened for reading (see SystemCalls::openRead).
class InputFile : public ByteSource {
 public:
  // Null, with why in `status`, when the file cannot be opened.
  static std::unique_ptr<InputFile> openRegular(const std::string& path,
                                                Status& status);
  // Closes the file; a failure then is of no use to anyone, as every byte
  // it gave has been read and proven already (records/scanned_file.h).
  ~InputFile() override { (void)systemCalls.closeFile(handle_); }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  Status read(char* buffer, size_t size, size_t& got) override {
    return systemCalls.read(handle_, buffer, size, got);
  }
  // The file's identity as it was when it was opened.
  const FileIdentity& identity() const { return identity_; }

 private:
  InputFile(FileHandle handle, const FileIdentity& identity)
      : handle_(handle), identity_(identity) {}
  FileHandle handle_;
  FileIdentity identity_;
};

// A file created new for writing (see SystemCalls::createNew).
class OutputFile {
 public:
  // Null, with why in `status`, when the file cannot be created.
  static std::unique_ptr<OutputFile> createNew(const std::string& path,
                                               Status& status);
  // The same for a file with no name in `directory` (see
  // SystemCalls::createUnnamed).
  static std::unique_ptr<OutputFile> createUnnamed(const std::string& directory,
                                                   Status& status);
  // Closes the file if it is still open; a failure there is of no use to
  // anyone, as the file is being given up.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Writes all `size` bytes. Starts the disk writes of what has piled up
  // every 16 MB, so that the closing sync waits less.
  Status write(const char* data, size_t size);
  // Forces the written data to the disk.
  Status sync();
  // Gives the open file the name `to` (see SystemCalls::nameOpenFile).
  Status nameWhileOpen(const std::string& to);
  // Closes the file; when `keep`, first makes it stay (see keepFile). The
  // file is closed either way; the first failure is the one returned.
  Status close(bool keep);

 private:
  OutputFile(FileHandle handle, FileMade made) : handle_(handle), made_(made) {}
  FileHandle handle_;
  FileMade made_;
  bool open_ = true;
  uint64_t written_ = 0;    // bytes written so far
  uint64_t flushedTo_ = 0;  // bytes whose writing to the disk has begun
};

// Puts the standard streams in the mode the console program uses (text
// mode on Windows). On POSIX a closed standard stream is opened on
// /dev/null, and SIGPIPE and SIGXFSZ are ignored for the whole run, so that
// a closed error stream or a file size limit shows as a failed write.
void setUpConsole();

// The program's arguments as UTF-8, argument 0 included (empty where it is
// missing): on POSIX argv as it is; on Windows read from the wide command
// line, so that names the ANSI code page cannot hold arrive whole.
std::vector<std::string> programArguments(int argc, char** argv);

// Writes a message to standard error or standard output: its UTF-8 text
// to a file or a pipe, exactly (with CR LF line ends on Windows), as the
// trace has it; `shown`, the same message made safe to show (the caller's:
// report/shown.h), to a terminal (POSIX) or a console (Windows). A
// Windows console is written in UTF-16, so that every name shows as it is
// named whatever the console's code page.
void writeMessage(std::FILE* stream, const char* text, size_t length,
                  const std::string& shown);

// True when standard error is a terminal (POSIX) or a console (Windows):
// asked of the system once, the first time, as the answer cannot change
// during a run.
bool errorStreamIsTerminal();
// How many columns wide that terminal or console is; 0 where it cannot
// tell.
int errorStreamColumns();
// Draws `line` (plain text) over the line drawn before, in place, on
// standard error; an empty `line` erases what was drawn. The line drawn
// before ends where the cursor is and starts `rowsAbove` rows above it (a
// terminal narrowed since has wrapped it anew); every row it took is
// cleared. Only for a terminal or console, and never part of a message:
// the next message is written where the line was.
void drawProgressLine(const std::string& line, int rowsAbove);
// Whether a progress line stands on the terminal now: while it does, a
// signal that ends the program (Ctrl-C) first erases it, on POSIX with one
// fixed sequence, so that nothing of it stays on the screen.
void eraseProgressOnInterrupt(bool lineShown);

// How a listing compares the letters of names: exactly, or ASCII letters
// without regard to case.
enum class LetterCase { kExact, kAsciiFolded };
// What findFiles filters a listing with: ASCII letters folded on every
// platform (Windows and FAT match names so; a recording copied from a FAT
// card to Linux keeps its capitals).
extern const LetterCase kNameLetterCase;
// True when `name` matches `wildcard`, in which only '*' is special (any
// run of bytes), letters compared as `letters` says: the one meaning of a
// pattern such as "Record*.log" wherever a listing is filtered.
bool matchesWildcard(const std::string& wildcard, const std::string& name,
                     LetterCase letters);
// True when a listing gives `a` before `b`: NTFS's order, ASCII letters
// compared as capitals (so "Recorda.log" comes before "Record_x.log"), the
// other bytes as themselves; names that differ only in their letters' case
// in byte order. Where two files could join at one point, the first listed
// joins: Linux lists so, so that a folder copied from an NTFS drive joins
// as it did there.
bool listedBefore(const std::string& a, const std::string& b);

// Told, where set, that an operation waits for a file that another program
// holds for a moment (on Windows, a virus scanner or a sync client: a
// sharing violation), with the file's path as the operation was given it,
// and told again with "" when that wait is over, however it ends. Called
// on the thread that waits; the report layer sets it (the progress line
// says which file is waited for).
extern void (*heldFileNotice)(const std::string& path);

// The program's own path as the system tells it, whatever name it was
// started by (through PATH, a link, a relative path): on Linux the file
// /proc/self/exe leads to, only where that is the program file itself
// (not a loader that was started with the program as its argument, not a
// memory file or a file replaced since); on Windows GetModuleFileNameW's,
// in a form the wide calls take (windows_paths::ownPathForm). Empty where
// the system cannot say (the caller then goes by argument 0).
std::string ownProgramPath();

// The program file that argument 0 (`called`) names, where the system
// cannot say (ownProgramPath empty): a path with a separator, that path
// (as it stands where it leads to nothing); a bare name looked up in PATH
// as the shell looked it up (the first entry, in order, holding an
// executable file of that name; an empty entry is the current folder;
// without PATH, the system's default path). On POSIX a path that leads to
// a file has its links resolved, so that its folder is the program file's
// own. Empty where a bare name leads to no such file: where the program is
// cannot be known. On Windows `called` as it is (the system always says
// there).
std::string calledProgramPath(const std::string& called);

// True when this program runs from the folder it was installed into: on
// Linux `installedBinDir`, compared with the folder of `programPath`, the
// program's path as the run knows it (ownProgramPath's, else argument 0's;
// by where the folders really are, so also when it is called through PATH
// or a link; a bare name tells no folder: false); on Windows the folder
// an installer of ours noted under Software\Logweld, InstallDir (HKCU or
// HKLM), wherever the user chose to put it, or any folder under Program
// Files.
bool runsFrom(const char* installedBinDir, const std::string& programPath);

// The user's own folder for the trace, ending in a separator, made as
// needed. On Linux $XDG_STATE_HOME/logweld/ where XDG_STATE_HOME is (or can
// be made) a folder of the effective user's, else .local/state/logweld/ in
// that user's home: HOME where it is a folder of theirs, else the home
// /etc/passwd gives them. Each missing folder is made (mode 0700) only
// inside a folder of theirs, so nothing is ever made in another user's
// (whether the folder may hold a trace is openTrace's to check). On
// Windows %LOCALAPPDATA%\Logweld\. Empty where there is none to be had.
std::string userTraceDirectory();

// A number that no other running process has at the same moment.
unsigned long processId();

// While a path is registered here, anything that ends the program but a
// forced kill removes that file first: on POSIX every signal whose default
// action ends the program (all but those that stop or continue it or are
// ignored by default; the real-time signals too), which then ends it as it
// would have; on Windows the console's events (Ctrl-C, Ctrl-Break, close,
// logoff, shutdown). Signals that the caller ignored stay ignored, and
// those it handles stay with its handler.
// Only one path is registered at a time.
void removeOnInterrupt(const std::string& path);
// Ends the registration made by removeOnInterrupt; the file stays.
void keepOnInterrupt();

}  // namespace platform

#endif  // LOGWELD_PLATFORM_PLATFORM_H_
