// The portable paths (no SSE2) of the field parser and the piece reader,
// compiled into the scanner fuzzer a second time under other names (see
// CMakeLists.txt), so that it compares them in the same binary with the
// paths the program takes and with the references.
#ifndef LOGWELD_FUZZ_PORTABLE_COPY_H_
#define LOGWELD_FUZZ_PORTABLE_COPY_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// parseEventFields by the portable path.
int portableParseFields(const char* text, size_t length, int32_t fields[5]);

// The sizes of the pieces the portable piece reader cuts `bytes` into when
// they arrive `chunk` bytes at a time; false in `failed` unless it failed.
std::vector<size_t> portablePieceSizes(const std::string& bytes, size_t chunk,
                                       bool* failed);

#endif  // LOGWELD_FUZZ_PORTABLE_COPY_H_
