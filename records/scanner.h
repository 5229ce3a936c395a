// Reads one record file into the file table: how it starts and where it was
// saved.
#ifndef LOGWELD_RECORDS_SCANNER_H_
#define LOGWELD_RECORDS_SCANNER_H_

#include <cstdint>
#include <string>

#include "records/file_table.h"
#include "records/piece_reader.h"

namespace platform {
class ByteSource;
}

// Reads pieces until one is an accepted event line and returns true with
// its five fields, or false at the end of the file. `lineCounter` counts
// every piece read. Skips comments, lines starting with a space, empty
// pieces and the silent time-0 events; reports malformed lines and the
// other time-0 events as it skips them.
bool readEvent(PieceReader& reader, int32_t& time, int32_t& second,
               int32_t& third, int32_t& code, int32_t& fifth,
               int64_t& lineCounter);

// Scans the whole of `file` into FileTable[fileCount], whose name the caller
// has stored, and reports its summary line. fileCount is left unchanged.
// After a reading error reports "Error reading <name>" in place of the
// summary line and returns false: a partly read file is never filed as if
// it had ended.
bool scanRecordFile(platform::ByteSource& file);
// The same into `record`, whose name the caller has stored.
bool scanRecordFile(platform::ByteSource& file, FileRecord& record);

// Scans an open record file into `record`, whose name the caller has
// stored, as scanRecordFile does, and keeps in the record what the file was
// when scanned (FileRecord::scanned). False after an error, reported as a
// reading error. Touches nothing else of the table, so that scans of
// several files may run at once.
bool scanOpenFile(platform::InputFile& file, FileRecord& record);

enum class Filing { kFiled, kNameTooLong, kCannotRead };

// Adds an open record file to the table as its next record: stores `name`
// in FileTable[fileCount], scans the file into it (reporting its summary
// line) and counts it. kNameTooLong: the name does not fit a record, and
// nothing was done; kCannotRead: a reading error, reported.
Filing addRecordFile(const std::string& name, platform::InputFile& file);

#endif  // LOGWELD_RECORDS_SCANNER_H_
