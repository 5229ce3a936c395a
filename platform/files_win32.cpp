// The file operations of the table (os.h), on Windows (win32.h).
#include <fcntl.h>
#include <io.h>

#include <cstring>
#include <vector>

#include "os.h"     // the platform's own, beside this file
#include "win32.h"  // the platform's own, beside this file

namespace platform {
namespace os {

using win32::asHandle;
using win32::errorUnless;
using win32::failed;
using win32::Held;
using win32::narrow;
using win32::retryWhileHeld;
using win32::systemPath;

Steps steps = {
    CreateFileW,
    GetFileType,
    GetFileInformationByHandleEx,
    GetFileInformationByHandle,
    SetFileInformationByHandle,
    SetEndOfFile,
    GetFileAttributesW,
    DeleteFileW,
};

namespace {

// Opens an existing file (`name`, as the wide calls take `path`) for
// reading into `handle`, waiting out a backup or sync client that holds it
// for a moment; `flags` are CreateFileW's. The error where it could not be
// opened.
DWORD openForReading(const std::wstring& name, const std::string& path,
                     DWORD flags, HANDLE& handle) {
  return retryWhileHeld(Held::kOpening, path, [&] {
    handle = steps.createFile(
        name.c_str(), GENERIC_READ,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN | flags, nullptr);
    return errorUnless(handle != INVALID_HANDLE_VALUE);
  });
}

// Whether the open `handle` is a file on a disk (not a pipe, a console or
// another device): kNoFile where it is not; the failure where the system
// cannot tell, which is never taken for "no file".
Status diskFileCheck(HANDLE handle, const std::string& path) {
  SetLastError(ERROR_SUCCESS);
  DWORD type = steps.fileType(handle);
  if (type == FILE_TYPE_DISK) {
    return Status();
  }
  DWORD error = GetLastError();
  if (type == FILE_TYPE_UNKNOWN && error != ERROR_SUCCESS) {
    return failed(error, "GetFileType", path);
  }
  return Status::failure(kNotAPlainFile, Status::Kind::kNoFile);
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

}  // namespace

Status openRead(const std::string& path, FileHandle& file,
                FileIdentity& identity) {
  // A directory cannot be opened this way; pipes and devices such as CON or
  // NUL open but are refused below, before anything is read from them.
  // The name itself is opened, should it be a link, so that a file reached
  // through one is known as such (and then opened through it).
  std::wstring name = systemPath(path);
  HANDLE handle = INVALID_HANDLE_VALUE;
  DWORD error =
      openForReading(name, path, FILE_FLAG_OPEN_REPARSE_POINT, handle);
  if (error != ERROR_SUCCESS) {
    return openFailed(error, name, path);
  }
  FILE_BASIC_INFO basic;
  bool isLink = false;
  for (;;) {
    Status onDisk = diskFileCheck(handle, path);
    if (!onDisk.ok()) {
      CloseHandle(handle);
      return onDisk;
    }
    if (!steps.informationByHandleEx(handle, FileBasicInfo, &basic,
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
    error = openForReading(name, path, 0, handle);
    if (error != ERROR_SUCCESS) {
      return openFailed(error, name, path);
    }
  }
  Status status =
      win32::identityOf(handle, name, path, basic, isLink, identity);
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

// Sets whether the file goes when its last handle closes; the error where
// that could not be set.
DWORD setDeleteOnClose(HANDLE handle, bool remove) {
  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = remove ? TRUE : FALSE;
  return errorUnless(steps.setInformationByHandle(handle, FileDispositionInfo,
                                                  &disposition,
                                                  sizeof disposition) != 0);
}

Status createNew(const std::string& path, FileHandle& file) {
  // FILE_SHARE_DELETE lets an interruption remove the name while the file
  // is still open.
  HANDLE handle =
      steps.createFile(systemPath(path).c_str(), GENERIC_WRITE | DELETE,
                       FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return failed(GetLastError(), "CreateFileW", path);
  }
  // Until it is complete the file is marked for removal, so that it goes
  // however the process ends, even by TerminateProcess. A file that cannot
  // be so marked is closed and removed again at once by its name, waiting
  // out a program that holds it as every removal does; should that fail
  // too, the failure's words name the file left behind.
  DWORD error = setDeleteOnClose(handle, true);
  if (error != ERROR_SUCCESS) {
    CloseHandle(handle);
    Status status = failed(error, "SetFileInformationByHandle", path);
    if (!removeFile(path).ok()) {
      status = status.withMore("; " + path + " was left behind");
    }
    return status;
  }
  file = reinterpret_cast<FileHandle>(handle);
  return Status();
}

Status createUnnamed(const std::string&, FileHandle&) {
  // Windows has no file without a name: createNew's goes at its closing.
  return Status::failure("no file without a name", Status::Kind::kUnsupported);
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
  return steps.setInformationByHandle(handle, FileRenameInfo, info,
                                      static_cast<DWORD>(buffer.size())) != 0;
}

// One attempt at naming the file, still marked for removal so that no end
// of the process can leave it under either name: its error, or
// ERROR_SUCCESS. Should the system refuse to rename a file so marked, the
// mark is lifted for the rename and put back if the rename fails.
DWORD renameMarked(HANDLE handle, const std::wstring& to) {
  DWORD refusal = errorUnless(renameByHandle(handle, to));
  if (refusal != ERROR_ACCESS_DENIED ||
      setDeleteOnClose(handle, false) != ERROR_SUCCESS) {
    return refusal;
  }
  DWORD error = errorUnless(renameByHandle(handle, to));
  if (error != ERROR_SUCCESS) {
    // Marked again, as it was; should that fail, the caller's failure
    // path removes the file by its name all the same.
    (void)setDeleteOnClose(handle, true);
  }
  return error;
}

Status nameOpenFile(FileHandle file, FileMade, const std::string& to) {
  // createUnnamed never makes a file here: every one has a name.
  HANDLE handle = asHandle(file);
  std::wstring target = systemPath(to);
  DWORD error = retryWhileHeld(Held::kNaming, to,
                               [&] { return renameMarked(handle, target); });
  if (error != ERROR_SUCCESS) {
    Status status = failed(error, "SetFileInformationByHandle", to);
    return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
                   error == ERROR_INVALID_FUNCTION
               ? status.as(Status::Kind::kUnsupported)  // a file system
                                                        // without it
               : status;
  }
  // Named: now it stays. Should that fail, it goes under its new name
  // when closed, and the run fails.
  error = setDeleteOnClose(handle, false);
  if (error != ERROR_SUCCESS) {
    return failed(error, "SetFileInformationByHandle", to);
  }
  return Status();
}

Status keepFile(FileHandle file) {
  DWORD error = setDeleteOnClose(asHandle(file), false);
  if (error != ERROR_SUCCESS) {
    return failed(error, "SetFileInformationByHandle");
  }
  return Status();
}

Status pathExists(const std::string& path, bool& exists) {
  exists =
      steps.fileAttributes(systemPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
  if (exists) {
    return Status();
  }
  // Only a plain "not there" counts as not there; any other failure is
  // the system not telling, and says why.
  DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
    return Status();
  }
  return failed(error, "GetFileAttributesW", path);
}

Status removeFile(const std::string& path) {
  std::wstring name = systemPath(path);
  DWORD error = retryWhileHeld(Held::kNaming, path, [&] {
    return errorUnless(steps.deleteFile(name.c_str()));
  });
  if (error != ERROR_SUCCESS) {
    return failed(error, "DeleteFileW", path);
  }
  return Status();
}

Status moveFile(const std::string& from, const std::string& to, DWORD flags) {
  // Write-through: the move is on the disk when the call returns.
  std::wstring source = systemPath(from);
  std::wstring target = systemPath(to);
  DWORD error = retryWhileHeld(Held::kNaming, from, [&] {
    return errorUnless(MoveFileExW(source.c_str(), target.c_str(),
                                   flags | MOVEFILE_WRITE_THROUGH));
  });
  if (error == ERROR_SUCCESS) {
    return Status();
  }
  return failed(error, "MoveFileExW", to);  // kExists where taken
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
  // Windows gives a program no sync of a folder's names: a move by path is
  // written through (MOVEFILE_WRITE_THROUGH); a rename through the handle
  // is in the file system's journal, which the system writes out itself.
  return Status();
}

Status findFiles(const std::string& pattern, std::vector<std::string>& names) {
  // Only the part after the folder part holds the wildcard.
  std::string wildcard = pattern.substr(folderPartLength(pattern));
  WIN32_FIND_DATAW found;
  std::wstring path = systemPath(pattern);
  HANDLE search = INVALID_HANDLE_VALUE;
  // A folder that another program holds for a moment is waited out, as a
  // held file is.
  DWORD error = retryWhileHeld(Held::kOpening, pattern, [&] {
    search = FindFirstFileW(path.c_str(), &found);
    return errorUnless(search != INVALID_HANDLE_VALUE);
  });
  if (error != ERROR_SUCCESS) {
    // Nothing there: no such folder, or something that is not a folder (a
    // plain file, or a link that leads nowhere or round in a circle).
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
  error = GetLastError();
  Status status = error == ERROR_NO_MORE_FILES
                      ? Status()
                      : failed(error, "FindNextFileW", pattern);
  FindClose(search);
  return status;
}

Status folderIdentity(const std::string& path, FileIdentity& identity) {
  identity = FileIdentity();
  // FILE_FLAG_BACKUP_SEMANTICS opens a folder; no access asked but its
  // attributes, and every sharing allowed, so nothing else is held up.
  HANDLE handle = steps.createFile(
      systemPath(path).c_str(), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return failed(GetLastError(), "CreateFileW", path);
  }
  BY_HANDLE_FILE_INFORMATION info;
  Status status;
  if (!steps.informationByHandle(handle, &info)) {
    status = failed(GetLastError(), "GetFileInformationByHandle", path);
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    status = Status::failure("not a folder", Status::Kind::kNoFile);
  } else {
    identity.device = info.dwVolumeSerialNumber;
    identity.index =
        (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    identity.known = identity.index != 0;
  }
  CloseHandle(handle);
  return status;
}

Status openTrace(const std::string& path, TraceFolder, std::FILE*& file) {
  // The user's own folder, under %LOCALAPPDATA%, is closed to other users
  // by the folder's own access rules.
  // FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link or junction itself
  // instead of what it points to; it is then refused below.
  HANDLE handle = steps.createFile(
      systemPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
      nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return failed(GetLastError(), "CreateFileW", path);
  }
  // Truncated only once it is known to be a plain disk file with no other
  // name (a hard link to another file). A step the system fails says its
  // own reason; only what the file is makes it "not a plain file".
  BY_HANDLE_FILE_INFORMATION info;
  Status checked = diskFileCheck(handle, path);
  if (!checked.ok()) {
    if (checked.kind() == Status::Kind::kNoFile) {
      checked = Status::failure(kNotAPlainFile);
    }
  } else if (!steps.informationByHandle(handle, &info)) {
    checked = failed(GetLastError(), "GetFileInformationByHandle", path);
  } else if ((info.dwFileAttributes &
              (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
             info.nNumberOfLinks > 1) {
    checked = Status::failure(kNotAPlainFile);
  } else if (!steps.setEndOfFile(handle)) {
    checked = failed(GetLastError(), "SetEndOfFile", path);
  }
  if (!checked.ok()) {
    CloseHandle(handle);
    return checked;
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

Status::Kind systemErrorKind(int64_t code) {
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

std::string systemErrorText(int64_t code) {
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

}  // namespace os
}  // namespace platform
