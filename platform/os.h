// The operations each platform supplies, one file per platform
// (platform_posix.cpp, platform_win32.cpp); files.cpp puts them in the one
// table, systemCalls. Each keeps the contract of the SystemCalls entry of
// its name (platform.h), and notes why it failed; writeSome writes some of
// the bytes, as the system's own call does, and files.cpp's loop the rest.
// Only the platform's own files include this, as "os.h": the layers above
// are not given it.
#ifndef LOGWELD_PLATFORM_OS_H_
#define LOGWELD_PLATFORM_OS_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform {
namespace os {

FileHandle openRead(const std::string& path);
// Reads up to `size` bytes: the number read, 0 at the end, -1 on error.
long readSome(FileHandle file, char* buffer, size_t size);
bool identify(FileHandle file, FileIdentity& identity);
bool closeFile(FileHandle file);
FileHandle createNew(const std::string& path);
// Writes up to `size` bytes: the number written (0 when nothing could be),
// -1 on error.
long writeSome(FileHandle file, const char* data, size_t size);
void startWriteback(FileHandle file, uint64_t offset, uint64_t length);
bool finishFile(FileHandle file);
NameResult nameOpenFile(FileHandle file, const std::string& to);
bool keepFile(FileHandle file);
bool pathExists(const std::string& path);
bool removeFile(const std::string& path);
NameResult renameNoReplace(const std::string& from, const std::string& to);
NameResult linkFile(const std::string& from, const std::string& to);
NameResult renameFile(const std::string& from, const std::string& to);
bool syncDirectory(const std::string& directory);
bool findFiles(const std::string& pattern, std::vector<std::string>& names);
std::FILE* openTrace(const std::string& path, TraceFolder folder);

// The platform's own words on its errors: true when a system error says
// that nothing of that name is there (failureMeansNoFile), when it says
// that the system refuses it to this user or medium (failureMeansRefused).
bool systemErrorMeansNoFile(int64_t code);
bool systemErrorMeansRefused(int64_t code);

}  // namespace os
}  // namespace platform

#endif  // LOGWELD_PLATFORM_OS_H_
