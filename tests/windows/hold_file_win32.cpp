// Another program that holds a file for a moment, as backup and sync
// clients, indexers and virus scanners do on Windows.
//
//   hold_file exclusive PATH MILLISECONDS
//     opens PATH (a file or a folder) sharing nothing, prints "holding"
//     once it has it, holds it that long and lets go.
//   hold_file scanner DIRECTORY MILLISECONDS
//     tries without pause to open any Playfile.log.*.tmp in DIRECTORY for
//     reading, sharing reading and writing but not removal, as a scanner
//     does; holds the first it gets that long, then lets go and goes on.
//     Prints "ready" once it looks, "held" for each file it held, and ends
//     once a file named "stop" appears in DIRECTORY.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int holdExclusive(const char* path, DWORD milliseconds) {
  // FILE_FLAG_BACKUP_SEMANTICS: a folder opens too.
  HANDLE file = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::printf("cannot open %s: %lu\n", path, GetLastError());
    return 1;
  }
  std::printf("holding\n");
  std::fflush(stdout);
  Sleep(milliseconds);
  CloseHandle(file);
  return 0;
}

int scan(const std::string& directory, DWORD milliseconds) {
  std::string pattern = directory + "\\Playfile.log.*.tmp";
  std::string stop = directory + "\\stop";
  std::printf("ready\n");
  std::fflush(stdout);
  while (GetFileAttributesA(stop.c_str()) == INVALID_FILE_ATTRIBUTES) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
      continue;
    }
    std::string path = directory + "\\" + found.cFileName;
    FindClose(search);
    // Tried until the file is gone, as a scanner waits for its turn.
    for (;;) {
      HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file != INVALID_HANDLE_VALUE) {
        Sleep(milliseconds);
        CloseHandle(file);
        std::printf("held\n");
        std::fflush(stdout);
        break;
      }
      if (GetLastError() != ERROR_SHARING_VIOLATION) {
        break;
      }
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: hold_file exclusive|scanner PATH MS\n");
    return 2;
  }
  DWORD milliseconds = static_cast<DWORD>(std::strtoul(argv[3], nullptr, 10));
  std::string mode = argv[1];
  if (mode == "exclusive") {
    return holdExclusive(argv[2], milliseconds);
  }
  if (mode == "scanner") {
    return scan(argv[2], milliseconds);
  }
  return 2;
}
