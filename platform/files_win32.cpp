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
using win32::failed;
using win32::Held;
using win32::narrow;
using win32::retryWhileHeld;
using win32::systemPath;

namespace {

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

}  // namespace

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
