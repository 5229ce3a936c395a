// Helpers for the unit tests of the records layer and above.
#ifndef LOGWELD_TESTS_RECORDS_TEST_UTIL_H_
#define LOGWELD_TESTS_RECORDS_TEST_UTIL_H_

#include <cstdint>
#include <string>

#include "records/piece_reader.h"

// Reads up to `count` pieces, appending their bytes to `bytes`; returns
// how many were read.
int64_t passPieces(PieceReader& reader, int64_t count, std::string& bytes);

#endif  // LOGWELD_TESTS_RECORDS_TEST_UTIL_H_
