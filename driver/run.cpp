#include "driver/run.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "driver/trace_place.h"
#include "platform/platform.h"
#include "records/file_table.h"
#include "records/scanner.h"
#include "report/paths.h"
#include "report/progress.h"
#include "report/report.h"
#include "report/shown.h"
#include "splice/chain.h"
#include "splice/search.h"
#include "splice/temp_file.h"
#include "splice/writer.h"

namespace {

// The ending after a failure, whose message has been reported.
int endWithFailure() {
  showUsage();
  return 1;
}

// Reports what start-up cannot tell, then opens the trace where it goes
// (driver/trace_place.h): beside the program as the system knows it
// (`ownPath`), else as argument 0 names it (a bare name as found through
// PATH); where argument 0 names no program file, in the user's own folder.
// An empty argument 0 tells no more of where the program is than a missing
// one, and is said so: the current folder then.
void startTrace(int argc, char** argv, const std::string& ownPath) {
  if (argc < 1 || argv[0] == nullptr || argv[0][0] == '\0') {
    static const char kMessage[] = "Cannot determine my own directory name.\n";
    platform::writeMessage(stdout, kMessage, sizeof kMessage - 1,
                           shownOnTerminal(kMessage, sizeof kMessage - 1));
    std::fflush(stdout);
    openRunTrace(std::string());
    return;
  }
  std::string programPath =
      ownPath.empty() ? platform::calledProgramPath(argv[0]) : ownPath;
  if (programPath.empty()) {
    openUsersRunTrace();
  } else {
    openRunTrace(programPath);
  }
}

// Whether every path the run makes in the base directory fits the path
// room: the named file's (`name`), the output's and its temporary file's;
// where one does not, `reason` says which.
bool runPathsFit(const std::string& name, std::string& reason) {
  const std::string longer =
      "longer than " + std::to_string(kMaxPathSize - 1) + " characters";
  std::string path;
  if (!joinBase(name.c_str(), path)) {
    reason = "its path is " + longer;
    return false;
  }
  if (!joinBase(kPlayfileName, path)) {
    reason =
        std::string(kPlayfileName) + " would have a path " + longer + " there";
    return false;
  }
  // Counted with the longest process number, so that whether a folder can
  // take a join never depends on this run's.
  std::string longestTemp = TempFile::longestName(kPlayfileName);
  if (!joinBase(longestTemp.c_str(), path)) {
    reason = "its temporary file " + std::string(kPlayfileName) +
             ".<process>-<n>.tmp would have a path of up to " +
             std::to_string(std::strlen(baseDirectory) + longestTemp.size()) +
             " characters there, " + longer;
    return false;
  }
  return true;
}

// The run from the banner to one of its two endings.
int runSequence(int argc, char** argv) {
  report("Logweld version %s\n", LOGWELD_VERSION);
  if (argc != 2) {
    report("No file specified on command line!\n");
    return endWithFailure();
  }

  resetRunState();
  const char* argument = argv[1];
  platform::Status opened;
  std::unique_ptr<platform::InputFile> named =
      platform::InputFile::openRegular(argument, opened);
  if (!named) {
    report("Cannot open specified file: %s\n", argument);
    reportReason(opened.reason());
    return endWithFailure();
  }
  std::string name = argument;
  if (!splitPath(name)) {
    report("Path too long: %s\n", argument);
    return endWithFailure();
  }
  std::string tooLong;
  if (!runPathsFit(name, tooLong)) {
    report("Path too long: %s\n", argument);
    reportReason(tooLong);
    return endWithFailure();
  }
  report("Path = %s\n", baseDirectory);
  Filing filed;
  {
    Progress progress("Reading " + name, 0);
    filed = addRecordFile(name, *named);
  }
  named.reset();
  if (filed == Filing::kNameTooLong) {
    report("File name too long: %s\n", name.c_str());
  }
  if (filed != Filing::kFiled) {
    return endWithFailure();
  }

  // The output's path fits (runPathsFit said so); should it not, the run
  // ends here rather than go on without the guard.
  std::string guardPath;
  if (!joinBase(kPlayfileName, guardPath)) {
    reportCannotOpenOutput(kPathTooLong);
    return endWithFailure();
  }
  bool exists = false;
  platform::Status looked = platform::pathExists(guardPath, exists);
  if (!looked.ok()) {
    // Whether anything has the name cannot be told: a failure of its own,
    // never a request to delete what may not be there.
    reportCannotOpenOutput(looked.reason());
    return endWithFailure();
  }
  if (exists) {
    report("I refuse to overwrite PLAYFILE.LOG\n");
    report("You must delete it yourself!\n");
    return endWithFailure();
  }

  // The output's temporary file before the search: where nothing can be
  // made, the run says so now, not after minutes of reading.
  TempFile output;
  if (!openPlayfile(output)) {
    return endWithFailure();
  }
  if (!searchRecordFiles()) {
    return endWithFailure();
  }
  buildChain();
  if (!writePlayfile(output)) {
    return endWithFailure();
  }

  report("Press ENTER");
  waitForEnter(9);
  return 0;
}

}  // namespace

int runLogweld(int argc, char** argv, const std::string& ownPath) {
  platform::setUpConsole();
  // A wait for a file another program holds is shown where progress is.
  platform::heldFileNotice = showHeldFile;
  startTrace(argc, argv, ownPath);
  int exitCode = runSequence(argc, argv);
  if (traceFile != nullptr) {
    // Every message was flushed as it was written: the closing has nothing
    // left to fail with that the run could still say.
    std::fclose(traceFile);
    traceFile = nullptr;
  }
  platform::heldFileNotice = nullptr;
  return exitCode;
}

void resetRunState() {
  clearFileTable();
  clearBaseDirectory();
}
