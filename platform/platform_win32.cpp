// Windows implementation of platform.h.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0600  // SetFileInformationByHandle
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// shellapi.h needs what windows.h declares.
#include <shellapi.h>
#include <shlobj.h>
#include <winternl.h>

#include <cstring>
#include <cwchar>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "os.h"  // the platform's own, beside this file
#include "platform/platform.h"

namespace platform {

const char kPathSeparator = '\\';
const LetterCase kNameLetterCase = LetterCase::kAsciiFolded;

namespace {

const char kPathSeparators[] = "\\/";

// True for a path that starts with a drive and no separator after it
// ("Z:Record005.log", "Z:"): relative to that drive's current folder.
bool isDriveRelative(const std::string& path) {
  auto letter = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  };
  return path.size() >= 2 && letter(path[0]) && path[1] == ':' &&
         (path.size() == 2 || std::strchr(kPathSeparators, path[2]) == nullptr);
}

}  // namespace

size_t folderPartLength(const std::string& path) {
  size_t separator = path.find_last_of(kPathSeparators);
  if (separator != std::string::npos) {
    return separator + 1;
  }
  return isDriveRelative(path) ? 2 : 0;
}

namespace {

HANDLE asHandle(intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

// Text is UTF-8 everywhere but here: the system's wide calls take UTF-16.
// One call: a UTF-8 text never needs more UTF-16 units than it has bytes.
std::wstring widen(const char* text, size_t length) {
  std::wstring wide(length, L'\0');
  if (length == 0) {
    return wide;
  }
  int size = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(length),
                                 &wide[0], static_cast<int>(length));
  wide.resize(static_cast<size_t>(size > 0 ? size : 0));
  return wide;
}

std::wstring widen(const std::string& text) {
  return widen(text.data(), text.size());
}

// One call: a UTF-16 unit never needs more than three bytes of UTF-8.
std::string narrow(const wchar_t* wide) {
  size_t units = std::wcslen(wide);
  std::string text(units * 3, '\0');
  if (units == 0) {
    return text;
  }
  int size =
      WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(units), &text[0],
                          static_cast<int>(text.size()), nullptr, nullptr);
  text.resize(static_cast<size_t>(size > 0 ? size : 0));
  return text;
}

bool startsWith(const std::wstring& text, const wchar_t* prefix) {
  return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

// The value of an environment variable; empty where it is not set.
std::wstring environmentVariable(const wchar_t* name) {
  DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
  if (needed == 0) {
    return std::wstring();
  }
  std::wstring value(needed, L'\0');
  DWORD got = GetEnvironmentVariableW(name, &value[0], needed);
  value.resize(got < needed ? got : 0);
  return value;
}

// The current folder of a drive, ending in a separator: what cmd and
// Windows keep in the environment variable "=X:", else the drive's root.
// Read here, before any call that takes a path, as Windows resolves a
// drive-relative path from it (and Wine's own resolving of one fails).
std::wstring driveFolder(char drive) {
  const wchar_t name[] = {L'=', static_cast<wchar_t>(drive & ~0x20), L':',
                          L'\0'};
  std::wstring folder = environmentVariable(name);
  if (folder.empty()) {
    return std::wstring{name[1], L':', L'\\'};
  }
  if (folder.back() != L'\\' && folder.back() != L'/') {
    folder += L'\\';
  }
  return folder;
}

// The path as the wide calls take it whatever its length: the full path in
// its \\?\ form, which lifts the 260-character limit. Devices (\\.\NUL)
// and paths already in that form are left as they are.
std::wstring systemPath(const std::string& path) {
  std::wstring wide = widen(path);
  if (wide.empty() || startsWith(wide, L"\\\\?\\") ||
      startsWith(wide, L"\\\\.\\")) {
    return wide;
  }
  if (isDriveRelative(path)) {
    wide = driveFolder(path[0]) + wide.substr(2);
  }
  // Made in place after the \\?\ that it needs: in one call where the
  // room guessed (the path and a folder of MAX_PATH before it) suffices.
  const size_t kPrefix = 4;
  std::wstring full(L"\\\\?\\");
  DWORD room = static_cast<DWORD>(wide.size() + MAX_PATH);
  DWORD got = 0;
  for (;;) {
    full.resize(kPrefix + room);
    got = GetFullPathNameW(wide.c_str(), room, &full[kPrefix], nullptr);
    if (got < room) {
      break;
    }
    room = got;  // the room it needs, with its terminating null
  }
  if (got == 0) {
    return wide;
  }
  full.resize(kPrefix + got);
  if (full.compare(kPrefix, 4, L"\\\\.\\") == 0) {
    return full.substr(kPrefix);
  }
  if (full.compare(kPrefix, 2, L"\\\\") == 0) {
    return L"\\\\?\\UNC\\" + full.substr(kPrefix + 2);
  }
  return full;
}

// Which errors say that another program holds a file for a moment.
enum class Held {
  kOpening,  // a sharing or lock violation: the file is open elsewhere
  kNaming,   // those, and access denied, which a virus scanner's hold on a
             // file gives a rename or a removal
};

bool heldByAnother(DWORD error, Held kind) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
         (kind == Held::kNaming && error == ERROR_ACCESS_DENIED);
}

// Runs `attempt` until it succeeds, or fails for another reason than a file
// held by another program, or about five seconds have gone by in pauses
// that grow from 10 ms to half a second. GetLastError() tells why the last
// attempt failed.
template <typename Attempt>
bool retryWhileHeld(Held kind, Attempt attempt) {
  constexpr DWORD kMostWaited = 5000;
  DWORD pause = 10;
  for (DWORD waited = 0;;
       waited += pause, pause = pause < 250 ? pause * 2 : 500) {
    if (attempt()) {
      return true;
    }
    DWORD error = GetLastError();
    if (!heldByAnother(error, kind) || waited >= kMostWaited) {
      SetLastError(error);
      return false;
    }
    Sleep(pause);
  }
}

}  // namespace

namespace os {

namespace {

// The failure of `call` on `path` that `error` (GetLastError(), taken right
// after the call) tells.
Status failed(DWORD error, const char* call,
              const std::string& path = std::string()) {
  return Status::systemError(error, call, path);
}

}  // namespace

// The serial number of the volume an open file is on. The one query here
// that may be dear (under Wine, a trip to its mount manager), so it is
// asked once per folder (VolumeSerials).
Status volumeSerial(HANDLE handle, const std::string& path, DWORD& serial) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) {
    return failed(GetLastError(), "GetFileInformationByHandle", path);
  }
  serial = info.dwVolumeSerialNumber;
  return Status();
}

// The volume of each folder a file was opened in, by the folder's full
// path: a file that is no link (no reparse point) is on its folder's
// volume, whichever links led to the folder. Shared by the threads that
// scan.
class VolumeSerials {
 public:
  // The serial of the volume the open file `handle`, named `name` (its
  // full path) and `path`, is on.
  Status of(HANDLE handle, const std::wstring& name, const std::string& path,
            bool isLink, DWORD& serial) {
    std::wstring folder = name.substr(0, name.find_last_of(L'\\') + 1);
    if (!isLink) {
      std::lock_guard<std::mutex> lock(mutex_);
      auto known = serials_.find(folder);
      if (known != serials_.end()) {
        serial = known->second;
        return Status();
      }
    }
    Status status = volumeSerial(handle, path, serial);
    if (status.ok() && !isLink) {
      std::lock_guard<std::mutex> lock(mutex_);
      serials_.emplace(folder, serial);
    }
    return status;
  }

 private:
  std::mutex mutex_;
  std::map<std::wstring, DWORD> serials_;
};

VolumeSerials volumeSerials;

// Opens an existing file for reading, waiting out a backup or sync client
// that holds it for a moment; `flags` are CreateFileW's.
HANDLE openForReading(const std::wstring& name, DWORD flags) {
  HANDLE handle = INVALID_HANDLE_VALUE;
  retryWhileHeld(Held::kOpening, [&] {
    handle = CreateFileW(
        name.c_str(), GENERIC_READ,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN | flags, nullptr);
    return handle != INVALID_HANDLE_VALUE;
  });
  return handle;
}

// Why opening `name` for reading failed with `error` (taken before any
// other call could set its own).
Status openFailed(DWORD error, const std::wstring& name,
                  const std::string& path) {
  // A directory refuses such an open as access denied.
  DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return Status::failure(kNotAPlainFile, Status::Kind::kNoFile);
  }
  return failed(error, "CreateFileW", path);
}

// The identity of the file open as `handle`, from what the open handle
// tells; `isLink` when the name opened was a link to it.
Status identityOf(HANDLE handle, const std::wstring& name,
                  const std::string& path, const FILE_BASIC_INFO& basic,
                  bool isLink, FileIdentity& identity) {
  FILE_STANDARD_INFO standard;
  if (!GetFileInformationByHandleEx(handle, FileStandardInfo, &standard,
                                    sizeof standard)) {
    return failed(GetLastError(), "GetFileInformationByHandleEx", path);
  }
  FILE_INTERNAL_INFORMATION internal;
  IO_STATUS_BLOCK io;
  NTSTATUS result = NtQueryInformationFile(
      handle, &io, &internal, sizeof internal, FileInternalInformation);
  if (result < 0) {
    return failed(RtlNtStatusToDosError(result), "NtQueryInformationFile",
                  path);
  }
  DWORD serial = 0;
  Status status = volumeSerials.of(handle, name, path, isLink, serial);
  if (!status.ok()) {
    return status;
  }
  identity.device = serial;
  identity.index = static_cast<uint64_t>(internal.IndexNumber.QuadPart);
  identity.size = static_cast<uint64_t>(standard.EndOfFile.QuadPart);
  identity.modified = basic.LastWriteTime.QuadPart;
  identity.known = true;
  return Status();
}

Status openRead(const std::string& path, FileHandle& file,
                FileIdentity& identity) {
  // A directory cannot be opened this way; pipes and devices such as CON or
  // NUL open but are refused below, before anything is read from them.
  // The name itself is opened, should it be a link, so that a file reached
  // through one is known as such (and then opened through it).
  std::wstring name = systemPath(path);
  HANDLE handle = openForReading(name, FILE_FLAG_OPEN_REPARSE_POINT);
  if (handle == INVALID_HANDLE_VALUE) {
    return openFailed(GetLastError(), name, path);
  }
  FILE_BASIC_INFO basic;
  bool isLink = false;
  for (;;) {
    if (GetFileType(handle) != FILE_TYPE_DISK) {
      CloseHandle(handle);
      return Status::failure(kNotAPlainFile, Status::Kind::kNoFile);
    }
    if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic,
                                      sizeof basic)) {
      DWORD error = GetLastError();
      CloseHandle(handle);
      return failed(error, "GetFileInformationByHandleEx", path);
    }
    if ((basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      CloseHandle(handle);
      return Status::failure(kNotAPlainFile, Status::Kind::kNoFile);
    }
    if (isLink || (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      break;
    }
    // A link (or a file that a file system filter serves, such as a cloud
    // file): opened again the ordinary way, through it.
    CloseHandle(handle);
    isLink = true;
    handle = openForReading(name, 0);
    if (handle == INVALID_HANDLE_VALUE) {
      return openFailed(GetLastError(), name, path);
    }
  }
  Status status = identityOf(handle, name, path, basic, isLink, identity);
  if (!status.ok()) {
    CloseHandle(handle);
    return status;
  }
  file = reinterpret_cast<FileHandle>(handle);
  return Status();
}

Status readSome(FileHandle file, char* buffer, size_t size, size_t& got) {
  DWORD wanted = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
  DWORD read = 0;
  got = 0;
  if (!ReadFile(asHandle(file), buffer, wanted, &read, nullptr)) {
    DWORD error = GetLastError();
    if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) {
      return Status();
    }
    return failed(error, "ReadFile");
  }
  got = read;
  return Status();
}

Status closeFile(FileHandle file) {
  if (!CloseHandle(asHandle(file))) {
    return failed(GetLastError(), "CloseHandle");
  }
  return Status();
}

// Sets whether the file goes when its last handle closes.
bool setDeleteOnClose(HANDLE handle, bool remove) {
  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = remove ? TRUE : FALSE;
  return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                    sizeof disposition) != 0;
}

Status createNew(const std::string& path, FileHandle& file) {
  // FILE_SHARE_DELETE lets an interruption remove the name while the file
  // is still open.
  HANDLE handle = CreateFileW(systemPath(path).c_str(), GENERIC_WRITE | DELETE,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return failed(GetLastError(), "CreateFileW", path);
  }
  // Until it is complete the file is marked for removal, so that it goes
  // however the process ends, even by TerminateProcess.
  setDeleteOnClose(handle, true);
  file = reinterpret_cast<FileHandle>(handle);
  return Status();
}

Status writeSome(FileHandle file, const char* data, size_t size, size_t& put) {
  DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
  DWORD written = 0;
  if (!WriteFile(asHandle(file), data, chunk, &written, nullptr)) {
    return failed(GetLastError(), "WriteFile");
  }
  put = written;
  return Status();
}

void startWriteback(FileHandle, uint64_t, uint64_t) {}

Status finishFile(FileHandle file) {
  if (!FlushFileBuffers(asHandle(file))) {
    return failed(GetLastError(), "FlushFileBuffers");
  }
  return Status();
}

// Renames an open file through its handle, never replacing anything.
bool renameByHandle(HANDLE handle, const std::wstring& to) {
  size_t nameBytes = to.size() * sizeof(wchar_t);
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(nameBytes);
  std::memcpy(info->FileName, to.c_str(), nameBytes + sizeof(wchar_t));
  return SetFileInformationByHandle(handle, FileRenameInfo, info,
                                    static_cast<DWORD>(buffer.size())) != 0;
}

// One attempt at naming the file, still marked for removal so that no end
// of the process can leave it under either name. Should the system refuse
// to rename a file so marked, the mark is lifted for the rename and put
// back if the rename fails.
bool renameMarked(HANDLE handle, const std::wstring& to) {
  if (renameByHandle(handle, to)) {
    return true;
  }
  DWORD refusal = GetLastError();
  if (refusal != ERROR_ACCESS_DENIED || !setDeleteOnClose(handle, false)) {
    SetLastError(refusal);
    return false;
  }
  if (renameByHandle(handle, to)) {
    return true;
  }
  DWORD error = GetLastError();
  setDeleteOnClose(handle, true);
  SetLastError(error);
  return false;
}

Status nameOpenFile(FileHandle file, const std::string& to) {
  HANDLE handle = asHandle(file);
  std::wstring target = systemPath(to);
  if (!retryWhileHeld(Held::kNaming,
                      [&] { return renameMarked(handle, target); })) {
    DWORD error = GetLastError();
    Status status = failed(error, "SetFileInformationByHandle", to);
    return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
                   error == ERROR_INVALID_FUNCTION
               ? status.as(Status::Kind::kUnsupported)  // a file system
                                                        // without it
               : status;
  }
  // Named: now it stays. Should that fail, it goes under its new name
  // when closed, and the run fails.
  if (!setDeleteOnClose(handle, false)) {
    return failed(GetLastError(), "SetFileInformationByHandle", to);
  }
  return Status();
}

Status keepFile(FileHandle file) {
  if (!setDeleteOnClose(asHandle(file), false)) {
    return failed(GetLastError(), "SetFileInformationByHandle");
  }
  return Status();
}

bool pathExists(const std::string& path) {
  if (GetFileAttributesW(systemPath(path).c_str()) != INVALID_FILE_ATTRIBUTES) {
    return true;
  }
  DWORD error = GetLastError();
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND &&
         error != ERROR_INVALID_NAME && error != ERROR_BAD_NETPATH;
}

Status removeFile(const std::string& path) {
  std::wstring name = systemPath(path);
  if (!retryWhileHeld(Held::kNaming,
                      [&] { return DeleteFileW(name.c_str()) != 0; })) {
    return failed(GetLastError(), "DeleteFileW", path);
  }
  return Status();
}

Status moveFile(const std::string& from, const std::string& to, DWORD flags) {
  // Write-through: the move is on the disk when the call returns.
  std::wstring source = systemPath(from);
  std::wstring target = systemPath(to);
  if (retryWhileHeld(Held::kNaming, [&] {
        return MoveFileExW(source.c_str(), target.c_str(),
                           flags | MOVEFILE_WRITE_THROUGH) != 0;
      })) {
    return Status();
  }
  return failed(GetLastError(), "MoveFileExW", to);  // kExists where taken
}

Status renameNoReplace(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails if `to` exists, on
  // every file system Windows has.
  return moveFile(from, to, 0);
}

Status linkFile(const std::string& from, const std::string& to) {
  if (CreateHardLinkW(systemPath(to).c_str(), systemPath(from).c_str(),
                      nullptr)) {
    return Status();
  }
  DWORD error = GetLastError();
  Status status = failed(error, "CreateHardLinkW", to);
  switch (error) {
    case ERROR_INVALID_FUNCTION:  // FAT and exFAT
    case ERROR_NOT_SUPPORTED:
    case ERROR_NOT_SAME_DEVICE:
    case ERROR_TOO_MANY_LINKS:
      return status.as(Status::Kind::kUnsupported);
    default:
      return status;  // kExists where something has the name
  }
}

Status renameFile(const std::string& from, const std::string& to) {
  return moveFile(from, to, MOVEFILE_REPLACE_EXISTING);
}

Status syncDirectory(const std::string&) {
  return Status();  // the write-through move has put the name on the disk
}

Status findFiles(const std::string& pattern, std::vector<std::string>& names) {
  // Only the part after the folder part holds the wildcard.
  std::string wildcard = pattern.substr(folderPartLength(pattern));
  WIN32_FIND_DATAW found;
  std::wstring path = systemPath(pattern);
  HANDLE search = INVALID_HANDLE_VALUE;
  // A folder that another program holds for a moment is waited out, as a
  // held file is.
  retryWhileHeld(Held::kOpening, [&] {
    search = FindFirstFileW(path.c_str(), &found);
    return search != INVALID_HANDLE_VALUE;
  });
  if (search == INVALID_HANDLE_VALUE) {
    // Nothing there: no such folder, or something that is not a folder (a
    // plain file, or a link that leads nowhere or round in a circle).
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
        error == ERROR_NO_MORE_FILES || error == ERROR_DIRECTORY ||
        error == ERROR_INVALID_NAME || error == ERROR_CANT_RESOLVE_FILENAME) {
      return Status();
    }
    return failed(error, "FindFirstFileW", pattern);
  }
  do {
    // The search also matches 8.3 short names (RECORD~1.LOG for
    // Record1.logx): only a long name that matches itself is kept.
    std::string name = narrow(found.cFileName);
    if (matchesWildcard(wildcard, name, kNameLetterCase)) {
      names.push_back(name);
    }
  } while (FindNextFileW(search, &found));
  DWORD error = GetLastError();
  Status status = error == ERROR_NO_MORE_FILES
                      ? Status()
                      : failed(error, "FindNextFileW", pattern);
  FindClose(search);
  return status;
}

Status openTrace(const std::string& path, TraceFolder, std::FILE*& file) {
  // The user's own folder, under %LOCALAPPDATA%, is closed to other users
  // by the folder's own access rules.
  // FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link or junction itself
  // instead of what it points to; it is then refused below.
  HANDLE handle = CreateFileW(
      systemPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
      nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return failed(GetLastError(), "CreateFileW", path);
  }
  BY_HANDLE_FILE_INFORMATION info;
  // Truncated only once it is known to be a plain disk file with no other
  // name (a hard link to another file).
  if (GetFileType(handle) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes &
       (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
      info.nNumberOfLinks > 1 || !SetEndOfFile(handle)) {
    CloseHandle(handle);
    return Status::failure(kNotAPlainFile);
  }
  int fd =
      _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_TEXT);
  if (fd < 0) {
    CloseHandle(handle);
    return Status::failure("the trace could not be opened as a stream");
  }
  file = _fdopen(fd, "wt");
  if (file == nullptr) {
    _close(fd);
    return Status::failure("the trace could not be opened as a stream");
  }
  return Status();
}

}  // namespace os

void setUpConsole() {
  // Each message reaches a pipe or a file as it is reported, as on a
  // console: a program reading the error stream (Git Bash, an IDE, a
  // script) sees the run as it goes.
  std::setvbuf(stderr, nullptr, _IONBF, 0);
}

std::vector<std::string> programArguments(int, char**) {
  // The wide command line holds every name whole; the narrow argv only
  // what the ANSI code page can hold.
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) {
    return arguments;
  }
  for (int i = 0; i < count; ++i) {
    arguments.push_back(narrow(wide[i]));
  }
  LocalFree(wide);
  return arguments;
}

namespace {

// True when the standard handle `which` is a console: asked once for each,
// as the answer cannot change during a run.
bool isConsole(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  DWORD mode;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         GetConsoleMode(handle, &mode);
}

bool outputIsConsole() {
  static const bool console = isConsole(STD_OUTPUT_HANDLE);
  return console;
}

}  // namespace

void writeMessage(std::FILE* stream, const char* text, size_t length,
                  const std::string& shown) {
  if (stream == stdout ? outputIsConsole() : errorStreamIsTerminal()) {
    // A console shows UTF-16 as named, whatever its code page; control
    // characters are shown escaped, so that no name or line can drive it.
    std::fflush(stream);
    std::wstring wide = widen(shown.data(), shown.size());
    DWORD written;
    WriteConsoleW(
        GetStdHandle(stream == stdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE),
        wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  // A file or a pipe gets the UTF-8 bytes; text mode makes the line ends
  // CR LF.
  std::fwrite(text, 1, length, stream);
}

Status::Kind os::systemErrorKind(int64_t code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_CANT_RESOLVE_FILENAME:
      return Status::Kind::kNoFile;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return Status::Kind::kRefused;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return Status::Kind::kExists;
    default:
      return Status::Kind::kFailed;
  }
}

std::string os::systemErrorText(int64_t code) {
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER |
                      FORMAT_MESSAGE_FROM_SYSTEM |
                      FORMAT_MESSAGE_IGNORE_INSERTS;
  wchar_t* text = nullptr;
  // In English where the system has it, else in the system's language.
  DWORD length = FormatMessageW(flags, nullptr, static_cast<DWORD>(code),
                                MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0) {
    length = FormatMessageW(flags, nullptr, static_cast<DWORD>(code), 0,
                            reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  }
  if (length == 0 || text == nullptr) {
    return "error " + std::to_string(static_cast<DWORD>(code));
  }
  std::string reason = narrow(text);
  LocalFree(text);
  while (!reason.empty() && std::strchr(" .\r\n", reason.back()) != nullptr) {
    reason.pop_back();
  }
  return reason;
}

bool errorStreamIsTerminal() {
  static const bool console = isConsole(STD_ERROR_HANDLE);
  return console;
}

int errorStreamColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
    return 0;
  }
  return info.srWindow.Right - info.srWindow.Left + 1;
}

void drawProgressLine(const std::string& line, int) {
  // A console without escape sequences: the line is blanked to its last
  // column but one (where the console would wrap), then drawn.
  int columns = errorStreamColumns();
  std::string drawn = "\r";
  drawn.append(static_cast<size_t>(columns > 1 ? columns - 1 : 0), ' ');
  drawn += "\r" + line;
  std::wstring wide = widen(drawn);
  DWORD written;
  WriteConsoleW(GetStdHandle(STD_ERROR_HANDLE), wide.data(),
                static_cast<DWORD>(wide.size()), &written, nullptr);
}

void eraseProgressOnInterrupt(bool) {
  // The console's own Ctrl-C handling leaves the line as it is; see the
  // interrupt handler below for what a console event does.
}

bool runsFrom(const char*) {
  // Installed is under Program Files, where the installer puts it (and
  // where a user's trace has no place, even when the program may write).
  wchar_t programFiles[MAX_PATH];
  if (SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0,
                       programFiles) != S_OK) {
    return false;
  }
  std::wstring program(32768, L'\0');
  DWORD length = GetModuleFileNameW(nullptr, &program[0],
                                    static_cast<DWORD>(program.size()));
  if (length == 0 || length >= program.size()) {
    return false;
  }
  program.resize(length);
  std::wstring folder = std::wstring(programFiles) + L"\\";
  return program.size() > folder.size() &&
         CompareStringOrdinal(program.c_str(), static_cast<int>(folder.size()),
                              folder.c_str(), static_cast<int>(folder.size()),
                              TRUE) == CSTR_EQUAL;
}

std::string userTraceDirectory() {
  std::wstring base = environmentVariable(L"LOCALAPPDATA");
  if (base.empty()) {
    return std::string();
  }
  std::wstring folder = base + L"\\Logweld";
  if (!CreateDirectoryW(folder.c_str(), nullptr) &&
      GetLastError() != ERROR_ALREADY_EXISTS) {
    return std::string();
  }
  DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return std::string();
  }
  return narrow(folder.c_str()) + "\\";
}

unsigned long processId() {
  return GetCurrentProcessId();
}

namespace {

// The registered path in the form the wide calls take, kept where the
// console handler's thread may read it.
wchar_t interruptPath[32768];
volatile LONG interruptArmed = 0;
bool handlerInstalled = false;

BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (InterlockedCompareExchange(&interruptArmed, 0, 0) != 0) {
        // The file is open with FILE_SHARE_DELETE: its name goes now, its
        // data when the process ends.
        DeleteFileW(interruptPath);
      }
      break;
    default:
      break;
  }
  return FALSE;  // let the default handler end the process
}

}  // namespace

void removeOnInterrupt(const std::string& path) {
  InterlockedExchange(&interruptArmed, 0);
  std::wstring wide = systemPath(path);
  if (wide.size() >= sizeof interruptPath / sizeof *interruptPath) {
    return;
  }
  std::memcpy(interruptPath, wide.c_str(),
              (wide.size() + 1) * sizeof *interruptPath);
  if (!handlerInstalled) {
    handlerInstalled = SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0;
  }
  InterlockedExchange(&interruptArmed, 1);
}

void keepOnInterrupt() {
  InterlockedExchange(&interruptArmed, 0);
}

}  // namespace platform
