// Which file an open file is: its index and its volume's serial number,
// the volume asked once per folder; and which process this is (win32.h).
#include <winternl.h>

#include <map>
#include <mutex>

#include "os.h"     // the platform's own, beside this file
#include "win32.h"  // the platform's own, beside this file

namespace platform {
namespace win32 {

namespace {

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

}  // namespace

Status identityOf(HANDLE handle, const std::wstring& name,
                  const std::string& path, const FILE_BASIC_INFO& basic,
                  bool isLink, FileIdentity& identity) {
  FILE_STANDARD_INFO standard;
  if (!os::steps.informationByHandleEx(handle, FileStandardInfo, &standard,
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

}  // namespace win32

unsigned long processId() {
  return GetCurrentProcessId();
}

}  // namespace platform
