#!/usr/bin/env python3
"""Puts one-line faults into the program, one at a time, and runs the suite
against each: a suite is as strong as the faults it catches.

    tools/fault_campaign.py [--build DIR] [--only N,...] [--dry-run]
                            [--exclude REGEX]

For each fault below the file is changed in place (the old text must stand
exactly once), the build directory (default build/, the development build)
is built, and its whole CTest suite run (and, for a fault only the real
kernels can show, the kernel crash test named with it); the file is then
put back. A fault is "caught" when a test fails, "missed" when every test passes, "no build"
when the change does not compile. Prints a table of the results; asserts
nothing about them. Run it on a clean checkout: it writes to the sources
while it runs. Each fault is chosen where a fault would matter.
"""

import argparse
import os
import subprocess
import sys
import time

# (file, old text, new text, what the fault does[, a command run after
# the suite where only it can catch the fault: caught when it fails])
FAULTS = [
    ("records/piece_reader.cpp",
     "} else if (lf != nullptr && at < kMaxPieceLength) {",
     "} else if (lf != nullptr && at <= kMaxPieceLength) {",
     "a 79-character line read as one piece"),
    ("records/piece_reader.cpp",
     "if (lf != nullptr && at >= 1 && start[at - 1] == '\\r') {",
     "if (lf != nullptr && at >= 1 && start[at - 1] == '\\r' && at < 40) {",
     "CR LF not one line end in a long line"),
    ("records/piece_reader.cpp",
     "block + static_cast<size_t>(__builtin_ctzll(ends)) - lineStart >=\n"
     "            kMaxPieceLength) {",
     "block + static_cast<size_t>(__builtin_ctzll(ends)) - lineStart >\n"
     "            kMaxPieceLength) {",
     "block passing takes a 79-character line whole"),
    ("records/piece_reader.cpp",
     "    status_ = file_.read(buffer_.get() + end_, kBufferSize - end_, got);",
     "    file_.read(buffer_.get() + end_, kBufferSize - end_, got);",
     "a read error taken for the end of the file"),
    ("records/event_line.cpp",
     "(length > kLayoutLength && hexDigit(text[kLayoutLength]) >= 0)",
     "(length > kLayoutLength && hexDigit(text[kLayoutLength]) > 0)",
     "fast field path takes a '0' after the layout"),
    ("records/scanner.cpp",
     "      } else if (c != kCode0050 && c != kCode0ADD) {",
     "      } else if (c != kCode0ADD) {",
     "0050 no longer tolerated before a restore closes"),
    ("records/scanner.cpp",
     "      if (c == kCodeSaveClose) {",
     "      if (c == kCodeSaveClose && false) {",
     "a save's 6668 not taken as its close"),
    ("records/scanner.cpp",
     "  if (working.time == kSaveAwaitingClose) {",
     "  if (working.time == kSaveAwaitingClose && false) {",
     "a save open at the end of the file is lost"),
    ("records/scanner.cpp",
     "    if (first == '\\0' || first == '#' || first == ' ') {",
     "    if (first == '\\0' || first == '#') {",
     "a line starting with a space is parsed"),
    ("records/file_table.cpp",
     "  std::swap(linkIndex, other.linkIndex);",
     "",
     "swapWith leaves linkIndex behind"),
    ("records/file_table.cpp",
     "  node->code = span.code;",
     "",
     "pushFront drops the code"),
    ("records/scanned_file.cpp",
     "  if (delivered_ != scanned_.identity.size || hash_.digest() != scanned_.hash) {",
     "  if (delivered_ != scanned_.identity.size) {",
     "the copy's hash not compared"),
    ("records/scanned_file.cpp",
     "(latest_ || (now.size == then.size &&",
     "(true || (now.size == then.size &&",
     "an earlier file may have changed size or time"),
    ("records/scanned_file.cpp",
     "      now.sameFile(then) &&",
     "      true &&",
     "another file of the same name is copied"),
    ("splice/chain.cpp",
     "  if (FileTable[0].start.time <= kBeginningThreshold) {",
     "  if (FileTable[0].start.time < kBeginningThreshold) {",
     "a named file starting at 20 searches"),
    ("splice/chain.cpp",
     "  for (auto at = holders->upper_bound(c); at != holders->end(); ++at) {",
     "  for (auto at = holders->begin(); at != holders->end(); ++at) {",
     "links searched inside the chain too"),
    # Equivalent: b is always the place just behind the chain, below every
    # later search, so what the index keeps under it is never looked at.
    ("splice/chain.cpp",
     "    note(a, false);\n    note(b, false);",
     "    note(a, false);",
     "the index keeps a record under its old place"),
    ("splice/chain.cpp",
     "    if (alreadyInChain(chainFiles, i)) {",
     "    if (false) {",
     "a file joins the chain twice"),
    ("records/event_line.h",
     '"6668", "6669", "0050"};',
     '"6668", "0050"};',
     "6669 dropped from the restore keep set"),
    ("splice/seam_plan.cpp",
     "  if (cut_ && k > cutLast_) {",
     "  if (cut_ && k >= cutLast_) {",
     "the cut one line early"),
    ("splice/seam_plan.cpp",
     "    return k == restoreLast_ ? Line::kLastRestore : Line::kRestore;",
     "    return k == restoreFirst_ ? Line::kLastRestore : Line::kRestore;",
     "the escape line after the wrong restore line"),
    ("splice/seam_plan.cpp",
     "  for (int field = 0; field < 3; ++field) {",
     "  for (int field = 0; field < 2; ++field) {",
     "the marker overwrites the third field"),
    ("splice/seam_plan.cpp",
     "  return SeamPlan(!earliest && isRestoreStep(record.start.code),",
     "  return SeamPlan(isRestoreStep(record.start.code),",
     "the earliest file's restore trimmed"),
    ("records/piece_reader.h",
     '  return end == LineEnd::kCrLf ? "\\r\\n" : "\\n";',
     '  return "\\n";',
     "the added line end ignores CR LF files"),
    ("splice/writer.cpp",
     "  out.put(\"##\", 2);",
     "  out.put(\"#\", 1);",
     "lines commented out with one #"),
    ("splice/writer.cpp",
     "    why = reader.status();",
     "",
     "a chain file's read error loses its reason"),
    ("splice/search.cpp",
     "    if (opened.kind() == platform::Status::Kind::kNoFile) {",
     "    if (true) {",
     "a found file that cannot be opened passed over"),
    ("splice/search.cpp",
     "  if (relative.size() > static_cast<size_t>(kMaxNameLength)) {",
     "  if (relative.size() >= static_cast<size_t>(kMaxNameLength)) {",
     "a 23-byte name refused"),
    ("splice/search.cpp",
     "  for (int pass = -1; pass <= 99; ++pass) {",
     "  for (int pass = -1; pass < 99; ++pass) {",
     "Logs99 never searched"),
    ("splice/ordered_scans.cpp",
     "    failed_ = true;  // its \"Error reading\" is the last thing shown",
     "    failed_ = false;",
     "a scan that failed does not stop the search"),
    ("splice/temp_file.cpp",
     "    platform::removeOnInterrupt(path);",
     "",
     "an interrupted run leaves its temporary file"),
    ("driver/run.cpp",
     "  if (exists) {",
     "  if (false) {",
     "an existing Playfile.log not refused"),
    ("driver/run.cpp",
     "  if (!looked.ok()) {",
     "  if (!looked.ok() && false) {",
     "a name that cannot be looked at taken for a free one"),
    ("report/report.cpp",
     "        std::fflush(traceFile) != 0) {",
     "        false) {",
     "the trace not flushed as each message goes"),
    ("report/report.cpp",
     "      traceFile = nullptr;\n    }",
     "    }",
     "a trace that cannot be written is written on"),
    ("report/report.cpp",
     "    if (endsItsLine) {\n      room[length++] = '\\n';\n    }",
     "",
     "a cut message loses its line end"),
    ("report/report.cpp",
     "  return shownOnTerminal(text, std::strlen(text), Shown::kReported);",
     "  return text;",
     "arguments no longer escaped on a terminal"),
    ("report/paths.cpp",
     "  return joined.size() < kMaxPathSize;",
     "  return joined.size() <= kMaxPathSize;",
     "a 1000-byte path allowed"),
    ("report/shown.cpp",
     "  return range != kWide && c <= (range - 1)->last ? 2 : 1;",
     "  return range != kWide && c <= (range - 1)->last ? 1 : 1;",
     "a wide character counted as one column"),
    ("report/shown.cpp",
     "                               : size == 3 && reordersText(bytes + at);",
     "                   : false;",
     "bidirectional controls reach the terminal"),
    ("report/shown.cpp",
     "    bool kept = first == '\\n' ? kind == Shown::kMessage || at + 1 == length",
     "    bool kept = first == '\\n' ? true",
     "a name's newline reaches the terminal"),
    ("platform/files_posix.cpp",
     "      got = static_cast<size_t>(count);\n      return Status();\n    }\n"
     "    if (errno != EINTR) {",
     "      got = static_cast<size_t>(count);\n      return Status();\n    }\n"
     "    if (true) {",
     "an interrupted read taken for an error"),
    ("platform/files_posix.cpp",
     "    case ENOTDIR:\n",
     "",
     "ENOTDIR not taken as nothing there"),
    # Failures as values: where a lost or wrong reason would mislead a user.
    ("platform/files_posix.cpp",
     "  // Look before opening, so that a device is never opened at all.\n"
     "  if (steps.stat(path.c_str(), &info) != 0) {\n"
     '    return failed("stat", path);',
     "  // Look before opening, so that a device is never opened at all.\n"
     "  if (steps.stat(path.c_str(), &info) != 0) {\n"
     '    return Status::failure("unknown error");',
     "the named file's reason lost"),
    ("platform/files_posix.cpp",
     "  if (!S_ISREG(info.st_mode)) {\n"
     "    return Status::failure(kNotAPlainFile, Status::Kind::kNoFile);",
     "  if (!S_ISREG(info.st_mode)) {\n"
     "    return Status::failure(kNotAPlainFile);",
     "something not a plain file taken for a failure"),
    ("platform/files_posix.cpp",
     '      return failed("read");',
     "      return Status();",
     "a read error taken for the end of a file"),
    ("platform/files_posix.cpp",
     "    case EEXIST:\n      return Status::Kind::kExists;",
     "    case EEXIST:\n      return Status::Kind::kFailed;",
     "a name that exists taken for another failure"),
    ("platform/files_posix.cpp",
     "    case EROFS:\n",
     "",
     "a read-only disk not taken as a refusal"),
    ("platform/files_posix.cpp",
     "    case ELOOP:\n",
     "",
     "a looping link not taken as nothing there"),
    ("platform/files_posix.cpp",
     '  Status status = errno == 0 ? Status() : failed("readdir", directory);',
     "  Status status;",
     "a folder's listing error ignored"),
    ("platform/files_posix.cpp",
     "    if (error == EINVAL || error == EBADF) {",
     "    if (error == EBADF) {",
     "a folder that cannot be synced (EINVAL) fails the run"),
    ("platform/files_posix.cpp",
     '  return namingFailure("renameat2", to, {EINVAL, ENOSYS, EOPNOTSUPP});',
     '  return namingFailure("renameat2", to, {ENOSYS, EOPNOTSUPP});',
     "FAT's missing rename without replacing fails the run"),
    ("platform/files_posix.cpp",
     "    if (info.st_uid != geteuid() || (info.st_mode & 022) != 0) {",
     "    if (info.st_uid != geteuid()) {",
     "a state folder others may write holds the trace"),
    ("platform/places_posix.cpp",
     "         info.st_uid == geteuid();",
     "         (info.st_uid == geteuid() || true);",
     "folders made in another user's home"),
    ("report/progress.cpp",
     "  platform::drawProgressLine(line, rowsTakenAt(terminalColumns()) - 1);",
     "  platform::drawProgressLine(line, 0);",
     "a resized terminal keeps the rows of the old progress line"),
    ("platform/files.cpp",
     "    if (!status.ok()) {\n      return status;\n    }\n    if (put == 0) {",
     "    if (!status.ok()) {\n      break;\n    }\n    if (put == 0) {",
     "a failed write taken for a whole one"),
    ("platform/files.cpp",
     "  status.words_ = os::systemErrorText(code);",
     '  status.words_ = "failed";',
     "a system error without the system's words"),
    ("records/scanned_file.cpp",
     "  if (got == 0 && count_ < identity_.size) {",
     "  if (got == 0 && count_ < identity_.size && false) {",
     "a short read taken for the whole file"),
    ("records/scanned_file.cpp",
     "                  static_cast<unsigned long long>(count_),",
     "                  static_cast<unsigned long long>(identity_.size),",
     "a short read's reason miscounts"),
    ("records/scanned_file.cpp",
     "  return same ? Status() : Status::failure(kChangedSinceRead);",
     "  return Status();",
     "a changed earlier file copied"),
    ("records/scanned_file.cpp",
     "    if (!status.ok()) {\n      return status;\n    }\n    if (got == 0) {",
     "    if (!status.ok()) {\n      return Status::failure(kChangedSinceRead);\n"
     "    }\n    if (got == 0) {",
     "a read error after the cut shown as a changed file"),
    ("records/scanner.cpp",
     "    reportReadingError(record.name, reader.status().reason());",
     '    reportReadingError(record.name, "");',
     "a scan's read error without its reason"),
    ("splice/search.cpp",
     "  std::string reason = status.reason();",
     '  std::string reason = "";',
     "the search's failure without its reason"),
    ("splice/search.cpp",
     "  if (!listed.ok()) {",
     "  if (false) {",
     "a folder that cannot be listed passed over"),
    ("splice/writer.cpp",
     "        reportReason(why.reason());",
     '        reportReason("");',
     "a chain file that cannot be opened without its reason"),
    ("splice/writer.cpp",
     "    why = scannedBytes.confirm();\n    if (!why.ok()) {",
     "    scannedBytes.confirm();\n    if (false) {",
     "a copy not proven by its bytes"),
    ("splice/write_behind.cpp",
     "      status_ = status;",
     "",
     "a failed write without its reason"),
    ("splice/temp_file.cpp",
     "  return status.kind() == Status::Kind::kExists ? Commit::kNameTaken\n"
     "                                                : Commit::kFailed;",
     "  return Commit::kFailed;",
     "a taken name reported as a failed write"),
    ("splice/temp_file.cpp",
     "    status_ = status_.withMore(kLeftNamedNote);",
     "",
     "a named output left without saying so"),
    ("splice/temp_file.cpp",
     "      status = taken ? Status::failure(kNameTaken, Status::Kind::kExists)",
     "      status = false ? Status::failure(kNameTaken, Status::Kind::kExists)",
     "FAT's plain rename replaces a file that took the name"),
    ("splice/temp_file.cpp",
     "    if (!removed.ok() && removed.kind() != Status::Kind::kNoFile) {",
     "    if (false) {",
     "a temporary file left behind without a word"),
    ("splice/temp_file.cpp",
     "  Status status = file_->sync();\n  if (!status.ok()) {\n    return fail(status);\n  }",
     "  Status status;",
     "the output named before its bytes are on the disk"),
    ("platform/files_posix.cpp",
     "  if (steps.fstat(fd, &info) != 0) {\n    Status status = failed(\"fstat\", path);\n    close(fd);\n    return status;\n  }",
     "  if (steps.fstat(fd, &info) != 0) {\n    close(fd);\n    return Status::failure(kNotAPlainFile, Status::Kind::kNoFile);\n  }",
     "a found file the system cannot look at passed over as no file"),
    ("records/scanned_file.cpp",
     "  scanned.identity.size = count_;",
     "",
     "the named file's growth during its scan not counted"),
    ("splice/search.cpp",
     "  for (const std::string& found : names) {",
     "  std::sort(names.begin(), names.end());\n  for (const std::string& found : names) {",
     "a listing put in byte order instead of the system's"),
    ("splice/temp_file.cpp",
     "      return named ? failNamed(status) : fail(status);",
     "      return fail(status);",
     "a named output kept when its temporary name stays"),
    ("splice/temp_file.cpp",
     "    if (status_.kind() != Status::Kind::kExists) {",
     "    if (true) {",
     "a temporary file left by an earlier run stops the run"),
    ("driver/run.cpp",
     "    reportReason(opened.reason());",
     '    reportReason("");',
     "the named file's open without its reason"),
    ("driver/trace_place.cpp",
     "  if (opened.kind() == platform::Status::Kind::kRefused) {",
     "  if (opened.kind() == platform::Status::Kind::kNoFile) {",
     "a refused program folder gives no trace"),
    ("report/paths.cpp",
     "    status = platform::Status::failure(kPathTooLong);",
     "",
     "a path too long opened without a reason"),
    # Durability: a run that says it is done survives a power cut.
    ("splice/temp_file.cpp",
     "    status = file_->sync();\n    if (!status.ok()) {\n"
     "      return failNamed(status);\n    }\n",
     "",
     "a name given through the handle never flushed"),
    ("splice/temp_file.cpp",
     "    (void)systemCalls.syncDirectory(directory_);",
     "",
     "a failed run's removal of its output not synced"),
    ("platform/files_posix.cpp",
     "      if (fileSystemSynced || syncfs(fd) == 0) {",
     "      if (true) {",
     "a folder whose sync is refused taken for synced"),
    # The newest decisions: the output made without a name, and its two
    # fallbacks; how it is named; the whole file system's sync by its
    # kind; each Logs folder once; the listing's order; the program's own
    # place. Those only a real kernel shows run the kernel crash test too.
    ("platform/files_posix.cpp",
     '  const char* folder = directory.empty() ? "." : directory.c_str();\n'
     "  int fd = steps.open(folder, O_TMPFILE",
     '  return Status::failure("none", Status::Kind::kUnsupported);\n'
     '  const char* folder = directory.empty() ? "." : directory.c_str();\n'
     "  int fd = steps.open(folder, O_TMPFILE",
     "the output never made without a name"),
    ("platform/files_posix.cpp",
     "  if (linkat(AT_FDCWD, procPath(fd).c_str(), AT_FDCWD, to.c_str(),\n"
     "             AT_SYMLINK_FOLLOW) == 0) {",
     "  if (false) {",
     "no link through /proc where the descriptor cannot be linked"),
    ("splice/temp_file.cpp",
     "  file_ = platform::OutputFile::createUnnamed(directory_, status_);\n"
     "  if (file_) {\n    return true;\n  }",
     "  file_ = platform::OutputFile::createUnnamed(directory_, status_);\n"
     "  if (file_ || status_.kind() != Status::Kind::kUnsupported) {\n"
     "    return bool(file_);\n  }",
     "no named temporary file where the unnamed one fails otherwise"),
    ("platform/files_posix.cpp",
     "  if (made == FileMade::kNamed) {",
     "  if (false) {",
     "a named output linked as if it had no name"),
    ("platform/files_posix.cpp",
     "  return type == kFatMagic || type == kNtfs3Magic;",
     "  return type == kNtfs3Magic;",
     "vfat's name made durable by the folder's sync alone",
     ["make", "crash-test", "CRASH_FLAGS=--only 6.12/vfat"]),
    ("platform/files_posix.cpp",
     "  return type == kFatMagic || type == kNtfs3Magic;",
     "  return type == kFatMagic;",
     "ntfs3's name made durable by the folder's sync alone",
     ["make", "crash-test", "CRASH_FLAGS=--only 6.12/ntfs3"]),
    ("splice/search.cpp",
     "      if (!folder.known || searched.insert(folder.fileKey()).second) {",
     "      if (true) {",
     "a Logs folder reached twice searched twice"),
    ("platform/files.cpp",
     "    return upperAscii(x) < upperAscii(y);",
     "    return x < y;",
     "listings in byte order, not NTFS's"),
    ("platform/places_posix.cpp",
     "  if (!startedByTheKernel()) {",
     "  if (false) {",
     "the loader's folder taken for the program's"),
    ("platform/places_posix.cpp",
     '      candidates.push_back((folder.empty() ? "." : folder) + "/" + '
     "called);",
     "      (void)folder;",
     "a bare name not looked up in PATH where /proc says nothing"),
    # Outside the earlier list, uncaught for three rounds.
    ("splice/write_behind.cpp",
     "  if (ok()) {\n    platform::Status status = file_.write(",
     "  if (true) {\n    platform::Status status = file_.write(",
     "the buffers behind a failed write still written"),
    ("records/scanner.cpp",
     "if (parseEventFields(piece.bytes, piece.contentSize, fields) < 5) {",
     "if (parseEventFields(piece.bytes, piece.contentSize, fields) < 4) {",
     "a line of four fields taken for an event line"),
]


def run(command, cwd, log):
    with open(log, "ab") as out:
        return subprocess.run(command, cwd=cwd, stdout=out, stderr=out,
                              stdin=subprocess.DEVNULL).returncode


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--only", help="fault numbers, comma-separated")
    parser.add_argument("--dry-run", action="store_true",
                        help="only check that every fault applies")
    parser.add_argument("--exclude", help="tests left out (a CTest regex)")
    options = parser.parse_args()
    root = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
    build = os.path.abspath(options.build)
    log = os.path.join(build, "fault-campaign.log")
    chosen = (set(int(n) for n in options.only.split(","))
              if options.only else None)
    rows = []
    for number, (name, old, new, what, *more) in enumerate(FAULTS, 1):
        if chosen and number not in chosen:
            continue
        path = os.path.join(root, name)
        with open(path) as f:
            original = f.read()
        if original.count(old) != 1:
            rows.append((number, name, what, "does not apply", 0))
            continue
        if options.dry_run:
            continue
        started = time.monotonic()
        try:
            with open(path, "w") as f:
                f.write(original.replace(old, new))
            with open(log, "a") as f:
                f.write("\n=== fault %d: %s: %s\n" % (number, name, what))
            if run(["cmake", "--build", build, "-j", "2"], root, log) != 0:
                result = "no build"
            elif run(["ctest", "-j", "2", "--timeout", "600"] +
                     (["-E", options.exclude] if options.exclude else []),
                     build, log) != 0:
                result = "caught"
            elif more and run(more[0], root, log) != 0:
                result = "caught by %s" % " ".join(more[0][1:])
            else:
                result = "missed"
        finally:
            with open(path, "w") as f:
                f.write(original)
        rows.append((number, name, what, result, time.monotonic() - started))
        print("%2d %-30s %-50s %s" % (number, name, what, result), flush=True)
    subprocess.run(["cmake", "--build", build, "-j", "2"], cwd=root,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    print("\n| # | file | fault | result |\n|---|---|---|---|")
    for number, name, what, result, _ in rows:
        print("| %d | %s | %s | %s |" % (number, name, what, result))
    counts = {}
    for row in rows:
        counts[row[3]] = counts.get(row[3], 0) + 1
    print("\n" + ", ".join("%d %s" % (n, r) for r, n in sorted(counts.items())))


if __name__ == "__main__":
    sys.exit(main())
