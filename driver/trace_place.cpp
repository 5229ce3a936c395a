#include "driver/trace_place.h"

#include "platform/platform.h"
#include "report/paths.h"
#include "report/report.h"

namespace {

const char kTraceName[] = "SpliceTrace.txt";

}  // namespace

void openUsersRunTrace() {
  std::string directory = platform::userTraceDirectory();
  if (!directory.empty()) {
    // Where it cannot be opened, the run goes on without a trace, and
    // without a word: every message still reaches the error stream.
    (void)platform::openTraceFile(directory + kTraceName,
                                  platform::TraceFolder::kUsersOwn, traceFile);
  }
}

void openRunTrace(std::string programPath) {
  if (platform::runsFrom(LOGWELD_INSTALL_BINDIR, programPath)) {
    openUsersRunTrace();
    return;
  }
  std::string besideProgram;
  if (!splitPath(programPath) || !joinBase(kTraceName, besideProgram)) {
    return;
  }
  platform::Status opened = platform::openTraceFile(
      besideProgram, platform::TraceFolder::kAsItIs, traceFile);
  if (opened.kind() == platform::Status::Kind::kRefused) {
    openUsersRunTrace();
  }
}
