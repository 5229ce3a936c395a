// The work a join of a recording cannot do without, done plainly with the
// Windows calls, as the measure of logweld.exe on Windows: lists
// Record*.log in the current folder and in Logs00 to Logs99; reads each
// file whole and writes one line for it to the error stream and to a trace
// file (flushed, as a trace is); then reads every file again and appends it
// to one output file, forced to the disk at the end. No chain, no seams: the
// files are taken in the order found.
//
//   plain_join OUTPUT TRACE
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<char> buffer(1 << 20);

// The files matching `pattern` (in `folder`, "" or ending in '\\').
void list(const std::wstring& folder, std::vector<std::wstring>& found) {
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW((folder + L"Record*.log").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) {
    return;
  }
  do {
    found.push_back(folder + entry.cFileName);
  } while (FindNextFileW(search, &entry));
  FindClose(search);
}

// Reads `name` whole, handing each part to `take`; its size in bytes, or
// -1 where it cannot be read.
template <typename Take>
long long readWhole(const std::wstring& name, Take take) {
  HANDLE file = CreateFileW(name.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return -1;
  }
  long long total = 0;
  DWORD got = 0;
  while (ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got,
                  nullptr) &&
         got > 0) {
    take(buffer.data(), got);
    total += got;
  }
  CloseHandle(file);
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: plain_join OUTPUT TRACE\n");
    return 2;
  }
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  std::FILE* trace = std::fopen(argv[2], "w");
  if (trace == nullptr) {
    return 1;
  }
  std::vector<std::wstring> files;
  list(L"", files);
  for (int i = 0; i < 100; ++i) {
    wchar_t folder[16];
    swprintf(folder, 16, L"Logs%02d\\", i);
    list(folder, files);
  }
  for (const std::wstring& name : files) {
    unsigned long lines = 0;
    long long size = readWhole(name, [&](const char* data, DWORD got) {
      for (DWORD k = 0; k < got; ++k) {
        lines += data[k] == '\n';
      }
    });
    char line[600];
    int length =
        std::snprintf(line, sizeof line, "%ls, %lld bytes, %lu lines\n",
                      name.c_str(), size, lines);
    std::fwrite(line, 1, static_cast<size_t>(length), stderr);
    std::fwrite(line, 1, static_cast<size_t>(length), trace);
    std::fflush(trace);
  }
  std::wstring outputName(argv[1], argv[1] + std::strlen(argv[1]));
  HANDLE output = CreateFileW(outputName.c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (output == INVALID_HANDLE_VALUE) {
    return 1;
  }
  bool written = true;
  for (const std::wstring& name : files) {
    readWhole(name, [&](const char* data, DWORD got) {
      DWORD put = 0;
      written =
          WriteFile(output, data, got, &put, nullptr) && put == got && written;
    });
  }
  written = FlushFileBuffers(output) && written;
  CloseHandle(output);
  std::fclose(trace);
  return written ? 0 : 1;
}
