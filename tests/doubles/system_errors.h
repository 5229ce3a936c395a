// The system errors a test fails a call with, each by one name for every
// platform: the platform's own number (an errno value on POSIX, a
// GetLastError() code on Windows), so that an injected failure reads as
// the real one does. Give one to FaultLayer::failError, or make a Status
// of it with platform::Status::systemError.
#ifndef LOGWELD_TESTS_SYSTEM_ERRORS_H_
#define LOGWELD_TESTS_SYSTEM_ERRORS_H_

#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#define LOGWELD_SYSTEM_ERROR(posix, windows) windows
#else
#include <cerrno>
#define LOGWELD_SYSTEM_ERROR(posix, windows) posix
#endif

namespace system_error {

constexpr int64_t kNoEntry = LOGWELD_SYSTEM_ERROR(ENOENT, ERROR_FILE_NOT_FOUND);
constexpr int64_t kExists = LOGWELD_SYSTEM_ERROR(EEXIST, ERROR_FILE_EXISTS);
constexpr int64_t kAccess = LOGWELD_SYSTEM_ERROR(EACCES, ERROR_ACCESS_DENIED);
constexpr int64_t kReadOnly = LOGWELD_SYSTEM_ERROR(EROFS, ERROR_WRITE_PROTECT);
constexpr int64_t kNoSpace = LOGWELD_SYSTEM_ERROR(ENOSPC, ERROR_DISK_FULL);
constexpr int64_t kIo = LOGWELD_SYSTEM_ERROR(EIO, ERROR_IO_DEVICE);
// A read that the disk could not give (a bad sector).
constexpr int64_t kBadData = LOGWELD_SYSTEM_ERROR(EIO, ERROR_CRC);
// A handle or descriptor the system does not know (a second close).
constexpr int64_t kBadHandle =
    LOGWELD_SYSTEM_ERROR(EBADF, ERROR_INVALID_HANDLE);

}  // namespace system_error

#undef LOGWELD_SYSTEM_ERROR

#endif  // LOGWELD_TESTS_SYSTEM_ERRORS_H_
