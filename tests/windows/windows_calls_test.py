#!/usr/bin/env python3
"""Windows: the name of the result is on the disk before the run is done.

NTFS writes a rename to its log lazily, every few seconds; a flush of the
renamed file writes the file's data and metadata, its new name among them,
and Windows has no sync of a folder. So after the rename through the
handle, the program must flush that same handle, and only then close it
and exit; a move by path must be written through (MOVEFILE_WRITE_THROUGH,
flag 8). Joins the example recording with logweld.exe under Wine with its
calls into the system logged (WINEDEBUG=+relay) and reads them: the
thread that names the result renames its handle (FileRenameInfo), then
flushes that handle successfully, then closes it, all before the
program's ExitProcess(0).
"""

import os
import re
import shutil
import subprocess
import sys

# The tests' shared helpers, in tests/support.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                os.pardir, "support"))
from test_support import Checks, parse_options

# "0024:Call KERNEL32.FlushFileBuffers(0000006c) ret=140018645", and the
# "Ret" line that follows with its retval.
CALL = re.compile(r"^([0-9a-f]+):(Call|Ret)  ?KERNEL32\.(\w+)\((.*?)\)"
                  r"(?: retval=([0-9a-f]+))?")
FILE_RENAME_INFO = 3
MOVEFILE_WRITE_THROUGH = 8


def main():
    options = parse_options(__doc__, "program", "recording", "work", "wine")
    work = os.path.join(os.path.abspath(options.work), "windows-calls")
    shutil.rmtree(work, ignore_errors=True)
    rec = os.path.join(work, "rec")
    shutil.copytree(options.recording, rec)
    program = os.path.join(work, "logweld.exe")
    shutil.copy(options.program, program)
    checks = Checks()
    environment = dict(os.environ, WINEDEBUG="+relay")
    done = subprocess.run([options.wine, program, "Record005.log"], cwd=rec,
                          input=b"\n", capture_output=True, timeout=300,
                          env=environment)
    log = done.stderr.decode("utf-8", "replace").splitlines()
    checks.expect(os.path.exists(os.path.join(rec, "Playfile.log")),
                  "no Playfile.log")
    # Each call with its thread, name, arguments and (from its Ret line)
    # its result, in the order made.
    calls, waiting = [], {}
    for line in log:
        match = CALL.match(line)
        if not match:
            continue
        thread, kind, name, arguments, retval = match.groups()
        if kind == "Call":
            calls.append([thread, name, arguments.split(","), None])
            waiting[(thread, name)] = calls[-1]
        elif (thread, name) in waiting:
            waiting.pop((thread, name))[3] = retval
    renames = [i for i, (_, name, args, result) in enumerate(calls)
               if name == "SetFileInformationByHandle" and len(args) > 1 and
               int(args[1], 16) == FILE_RENAME_INFO and
               result not in (None, "00000000")]
    moves = [i for i, (_, name, args, result) in enumerate(calls)
             if name == "MoveFileExW" and result not in (None, "00000000")]
    checks.expect(len(renames) + len(moves) == 1,
                  "%d renames through a handle and %d moves by path" %
                  (len(renames), len(moves)))
    if renames:
        at = renames[0]
        thread, handle = calls[at][0], calls[at][2][0]
        later = [(name, args, result) for t, name, args, result in
                 calls[at + 1:] if t == thread]
        flushed = next((i for i, (name, args, result) in enumerate(later)
                        if name == "FlushFileBuffers" and args[0] == handle),
                       None)
        closed = next((i for i, (name, args, _) in enumerate(later)
                       if name == "CloseHandle" and args[0] == handle), None)
        ended = next((i for i, (name, args, _) in enumerate(later)
                      if name == "ExitProcess"), None)
        checks.expect(flushed is not None and
                      later[flushed][2] not in (None, "00000000"),
                      "the renamed handle %s is not flushed after the rename"
                      % handle)
        checks.expect(flushed is not None and closed is not None and
                      ended is not None and flushed < closed < ended,
                      "not flushed, then closed, then the exit: flush %s, "
                      "close %s, exit %s" % (flushed, closed, ended))
    for at in moves:
        flags = int(calls[at][2][-1], 16)
        checks.expect(flags & MOVEFILE_WRITE_THROUGH != 0,
                      "a move by path not written through (flags %x)" % flags)
    if not checks.failures:
        print("the rename through the handle, then its flush, its close and "
              "the exit (%d calls logged)" % len(calls))
        shutil.rmtree(work, ignore_errors=True)
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
