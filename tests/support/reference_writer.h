// The writer's rule followed literally, line by line, for tests and
// fuzzers to compare the writer with: one piece read at a time, no blocks,
// no plan, no second thread.
#ifndef LOGWELD_TESTS_REFERENCE_WRITER_H_
#define LOGWELD_TESTS_REFERENCE_WRITER_H_

#include <string>

// Joins the chain in FileTable (records chainLength down to 0, files in
// baseDirectory) into `out`. False where the writer must fail: a chain file
// that cannot be opened or read, or that ends before its cut.
bool referenceJoin(std::string& out);

#endif  // LOGWELD_TESTS_REFERENCE_WRITER_H_
