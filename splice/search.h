// Finds every record file of the recording and scans it into the table.
#ifndef LOGWELD_SPLICE_SEARCH_H_
#define LOGWELD_SPLICE_SEARCH_H_

// Scans every "Record*.log" of baseDirectory, then of its sub-directories
// Logs00 to Logs99, into FileTable[fileCount] onwards, reporting the pass
// numbers and a summary line per file. Names match without regard to ASCII
// letter case, on every platform; where a file system tells case apart,
// two folders of one number (LOGS03 and Logs03) are both searched, in the
// listing's order. Matches that are no plain file (a
// folder, a FIFO, a device, a dangling link) or are gone by the time they
// are opened are passed over silently; names longer than a record holds
// and paths too long to open are reported and passed over. False, reported
// as "Cannot open ..." or "Error reading ..." with the reason, when a file
// or a directory that is there could not be opened or read: the run then
// ends with failure.
bool searchRecordFiles();

#endif  // LOGWELD_SPLICE_SEARCH_H_
