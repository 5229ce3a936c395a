// The operations each platform supplies (files_posix.cpp and its
// neighbours, posix.h; files_win32.cpp and its neighbours, win32.h); files.cpp
// puts them in the one table, systemCalls. Each keeps the contract of the
// SystemCalls entry of its name (platform.h), and returns why it failed as a
// Status made where it failed; writeSome writes some of the bytes, as the
// system's own call does, and files.cpp's loop the rest. Only the platform's
// own files include this, as "os.h": the layers above are not given it.
#ifndef LOGWELD_PLATFORM_OS_H_
#define LOGWELD_PLATFORM_OS_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/types.h>
#endif

namespace platform {
namespace os {

// The system's own calls that an operation makes more than one of, or
// whose failure it must tell from a plain answer: each is an entry here,
// the system's to start with, that the tests of this layer replace to fail
// one step inside an operation, as a real system fails one (as the
// operation's caller cannot: steps_test.cpp sweeps them). The operations
// call them through `steps` alone.
struct Steps {
#ifdef _WIN32
  HANDLE(WINAPI* createFile)
  (LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
  DWORD(WINAPI* fileType)(HANDLE);
  BOOL(WINAPI* informationByHandleEx)
  (HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
  BOOL(WINAPI* informationByHandle)(HANDLE, LPBY_HANDLE_FILE_INFORMATION);
  BOOL(WINAPI* setInformationByHandle)
  (HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
  BOOL(WINAPI* setEndOfFile)(HANDLE);
  DWORD(WINAPI* fileAttributes)(LPCWSTR);
  BOOL(WINAPI* deleteFile)(LPCWSTR);
#else
  int (*stat)(const char*, struct stat*);
  int (*lstat)(const char*, struct stat*);
  int (*open)(const char*, int, mode_t);
  int (*openat)(int, const char*, int, mode_t);
  int (*fstat)(int, struct stat*);
  int (*fstatat)(int, const char*, struct stat*, int);
  int (*ftruncate)(int, off_t);
  int (*mkdir)(const char*, mode_t);
#endif
};
extern Steps steps;

Status openRead(const std::string& path, FileHandle& file,
                FileIdentity& identity);
Status readSome(FileHandle file, char* buffer, size_t size, size_t& got);
Status closeFile(FileHandle file);
Status createNew(const std::string& path, FileHandle& file);
Status createUnnamed(const std::string& directory, FileHandle& file);
// Writes up to `size` bytes: `put` is the number written (0 when nothing
// could be).
Status writeSome(FileHandle file, const char* data, size_t size, size_t& put);
void startWriteback(FileHandle file, uint64_t offset, uint64_t length);
Status finishFile(FileHandle file);
Status nameOpenFile(FileHandle file, FileMade made, const std::string& to);
Status keepFile(FileHandle file);
Status pathExists(const std::string& path, bool& exists);
Status removeFile(const std::string& path);
Status renameNoReplace(const std::string& from, const std::string& to);
Status linkFile(const std::string& from, const std::string& to);
Status renameFile(const std::string& from, const std::string& to);
Status syncDirectory(const std::string& directory);
Status findFiles(const std::string& pattern, std::vector<std::string>& names);
Status folderIdentity(const std::string& path, FileIdentity& identity);
Status openTrace(const std::string& path, TraceFolder folder, std::FILE*& file);

// The platform's own words on its errors (strerror on POSIX;
// FormatMessageW, in English where the system has it, on Windows), and
// what kind of failure each is (Status::Kind: kNoFile where it says that
// nothing of that name is there, kRefused where the system refuses it to
// this user or medium, else kFailed).
std::string systemErrorText(int64_t code);
Status::Kind systemErrorKind(int64_t code);

}  // namespace os
}  // namespace platform

#endif  // LOGWELD_PLATFORM_OS_H_
