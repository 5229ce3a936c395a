#!/usr/bin/env python3
"""Interrupted and simultaneous runs never leave a partial Playfile.log.

Makes a recording large enough that a run can be caught while it writes,
then: stops runs by signals as soon as their output is open (named or not;
on Linux, given the preloaded quirks, also with files without a name
refused, as on FAT, exFAT and NTFS, so that the named temporary file is
the one the signal must not leave);
checks that a later run still succeeds; and starts two runs at once on one
directory, of which exactly one may produce the result. Also: Ctrl-C at
the closing and at the usage prompt leaves a trace that holds what the
error stream showed; and, on POSIX, a file size limit and an error stream
whose reader has gone make a run fail cleanly instead of ending it.
"""

import argparse
import errno
import glob
import os
import resource
import shutil
import select
import signal
import subprocess
import sys
import time

# The tests' shared helpers, in tests/support.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                os.pardir, "support"))
from test_support import Checks

LINE = b"00000010 0001 0002 0001 00000000\n"


def make_recording(directory, lines):
    os.makedirs(directory)
    path = os.path.join(directory, "Record001.log")
    chunk = LINE * 100000
    with open(path, "wb") as f:
        f.write(b"00000001 0000 0000 00c8 00000000\n")
        for _ in range(lines // 100000):
            f.write(chunk)
    with open(path, "rb") as f:
        return f.read()


def temporaries(directory):
    return glob.glob(os.path.join(directory, "Playfile.log.*.tmp"))


class Run:
    """One run of the program, its standard error going to a file: a
    wineserver that a run starts may hold a pipe open after it has ended."""

    count = 0

    def __init__(self, command, directory, wine, stderr=None, limit=None,
                 quirks=None):
        Run.count += 1
        self.err_path = os.path.join(directory, "stderr.%d" % Run.count)

        def set_limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        # A sanitized build's own crash handlers would stand in for the
        # program's: the signals must reach the program as they would a
        # release build.
        env = dict(os.environ, ASAN_OPTIONS="handle_segv=0:handle_sigbus=0:"
                   "handle_sigfpe=0:handle_sigill=0:handle_abort=0",
                   **(quirks or {}))
        with open(self.err_path, "wb") as err:
            self.process = subprocess.Popen(
                ([wine] if wine else []) + command, cwd=directory, env=env,
                stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                stderr=err if stderr is None else stderr,
                preexec_fn=set_limit if limit else None)

    def finish(self, timeout):
        """Answers the Enter prompt, waits; returns (exit code, stderr)."""
        try:
            self.process.stdin.write(b"\n")
            self.process.stdin.close()
        except (BrokenPipeError, ValueError):
            pass
        code = self.process.wait(timeout=timeout)
        with open(self.err_path, "rb") as f:
            return code, f.read()


def errors_so_far(run):
    with open(run.err_path, "rb") as f:
        return f.read()


def catch_at_prompt(run, prompt, signal_number):
    """Sends the signal once the prompt is shown; True if it was."""
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline and run.process.poll() is None:
        if errors_so_far(run).endswith(prompt):
            time.sleep(0.2)  # the program now waits on standard input
            run.process.send_signal(signal_number)
            return True
        time.sleep(0.01)
    return False


def unnamed_files_here(directory):
    """Whether the folder's file system makes files without a name
    (O_TMPFILE), as the program's output is made where it can."""
    if not hasattr(os, "O_TMPFILE"):
        return False
    try:
        os.close(os.open(directory, os.O_TMPFILE | os.O_WRONLY, 0o600))
        return True
    except OSError:
        return False


def writes_unnamed(pid, directory):
    """Whether process `pid` holds open a file without a name in the
    folder (Linux shows it as "#INODE (deleted)")."""
    folder = os.path.realpath(directory) + os.sep
    try:
        for fd in os.listdir("/proc/%d/fd" % pid):
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
            if (target.startswith(folder + "#") and
                    target.endswith(" (deleted)")):
                return True
    except OSError:
        pass
    return False


def catch_while_writing(run, directory, signal_number, earlier):
    """Sends the signal once the run's temporary output exists (one not in
    `earlier`, or one without a name); True if caught."""
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline and run.process.poll() is None:
        if (set(temporaries(directory)) - earlier or
                writes_unnamed(run.process.pid, directory)):
            run.process.send_signal(signal_number)
            return True
        time.sleep(0.0005)
    return False


# Signals whose default action does not end a program (they stop it,
# continue it or are ignored), those that cannot be caught, and those the
# program itself ignores so that a failed write is reported instead.
NOT_ENDING = {"SIGCHLD", "SIGCONT", "SIGSTOP", "SIGTSTP", "SIGTTIN",
              "SIGTTOU", "SIGURG", "SIGWINCH", "SIGKILL", "SIGPIPE",
              "SIGXFSZ"}


def signal_name(number):
    try:
        return signal.Signals(number).name
    except ValueError:
        return "SIGRTMIN+%d" % (number - signal.SIGRTMIN)


def ending_signals():
    """Every signal that ends the program unless it is caught, the real-time
    signals included."""
    return [number for number in sorted(signal.valid_signals())
            if signal_name(number) not in NOT_ENDING]


def read_until(pipe, text, timeout):
    """What a pipe delivers until it has ended with `text`, the time has run
    out or the pipe has closed."""
    seen = b""
    deadline = time.monotonic() + timeout
    while not seen.endswith(text) and time.monotonic() < deadline:
        ready, _, _ = select.select([pipe], [], [], 0.1)
        if ready:
            chunk = os.read(pipe.fileno(), 65536)
            if not chunk:
                break
            seen += chunk
    return seen


def interrupt_while_writing(checks, program, work, rec, named, wine, label,
                            quirks, unnamed):
    """Runs stopped by every signal that ends them as soon as their output
    is open: no Playfile.log and no temporary file stays, but after what
    nothing can clean up after, unless the output is `unnamed`."""
    # Signals after which no temporary file may stay. On POSIX the program
    # removes it on every signal that ends it, all of them sent here; nothing
    # can after SIGKILL.
    # Under Wine only SIGINT reaches the program, as the console's Ctrl-C;
    # the others end it uncaught, as TerminateProcess does. The file is then
    # mostly removed too, since it is marked for removal until complete,
    # but an end that falls between its creation and that mark leaves it.
    cleaned = [signal.SIGINT]
    sent = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGKILL]
    if not wine:
        cleaned = ending_signals()
        sent = cleaned + [signal.SIGKILL]
    play = os.path.join(rec, "Playfile.log")
    for number in sent:
        name = label + signal_name(number)
        earlier = set(temporaries(rec))
        process = Run([program, named], work, wine, quirks=quirks)
        caught = catch_while_writing(process, rec, number, earlier)
        process.finish(timeout=120)
        checks.expect(caught, "%s: the run was not caught while writing" %
                      name)
        checks.expect(not os.path.lexists(play),
                      "%s: Playfile.log left behind" % name)
        left = sorted(set(temporaries(rec)) - earlier)
        if wine:
            # Wine closes a dead process's handles, and so removes a file
            # marked for removal, a moment after the exit is reported.
            deadline = time.monotonic() + 5
            while left and time.monotonic() < deadline:
                time.sleep(0.05)
                left = sorted(set(temporaries(rec)) - earlier)
        # Where the output has no name until it is complete, nothing is
        # left by any signal, SIGKILL too.
        if number not in cleaned and not unnamed:
            # Nothing can clean up after these: at most the temporary file
            # stays, and it must not disturb the next run.
            checks.expect(len(left) <= 1, "%s: more than one file left" %
                          name)
        else:
            checks.expect(not left, "%s: temporary file left: %s" %
                          (name, left))
        print("%s while writing: %s" % (name,
                                         "caught" if caught else "missed"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--wine", default="")
    parser.add_argument("--lines", type=int, default=3000000)
    parser.add_argument("--quirks", default="",
                        help="tests/doubles/system_quirks.cpp, built")
    options = parser.parse_args()

    work = os.path.join(options.work, "interrupt")
    shutil.rmtree(work, ignore_errors=True)
    rec = os.path.join(work, "rec")
    recording = make_recording(rec, options.lines)
    program = os.path.join(work, os.path.basename(options.program))
    shutil.copy(options.program, program)
    named = ("rec\\" if options.wine else "rec/") + "Record001.log"
    play = os.path.join(rec, "Playfile.log")
    checks = Checks()

    ways = [("", None, not options.wine and unnamed_files_here(rec))]
    if options.quirks:
        # No file without a name, as on FAT, exFAT and NTFS: the output is
        # a named temporary file, which the program removes on a signal.
        ways.append(("no file without a name: ",
                     {"LD_PRELOAD": os.path.abspath(options.quirks),
                      "LOGWELD_NO_TMPFILE": str(errno.EOPNOTSUPP)}, False))
    for label, quirks, unnamed in ways:
        print("%sthe output is made without a name: %s" % (label, unnamed))
        interrupt_while_writing(checks, program, work, rec, named,
                                options.wine, label, quirks, unnamed)

    # The next run succeeds, whatever the interruptions left.
    code, _ = Run([program, named], work, options.wine).finish(300)
    checks.expect(code == 0, "the run after the interruptions "
                  "failed with %d" % code)
    with open(play, "rb") as f:
        checks.expect(f.read() == recording,
                      "the run after the interruptions wrote a wrong result")
    for leftover in temporaries(rec):
        os.remove(leftover)
    os.remove(play)

    first = Run([program, named], work, options.wine)
    second = Run([program, named], work, options.wine)
    outcomes = [run.finish(300) for run in (first, second)]
    codes = sorted(code for code, _ in outcomes)
    checks.expect(codes == [0, 1], "two runs at once ended with %s" % codes)
    loser = [err for code, err in outcomes if code == 1]
    if loser:
        checks.expect(b"Cannot open 'Playfile.log' for writing." in loser[0] or
                      b"I refuse to overwrite PLAYFILE.LOG" in loser[0],
                      "the losing run gave another reason")
    with open(play, "rb") as f:
        checks.expect(f.read() == recording,
                      "two runs at once wrote a wrong result")
    checks.expect(not temporaries(rec), "two runs at once left a temporary")
    print("two runs at once: exit codes %s" % codes)

    # The error stream to a pipe, as Git Bash, an IDE or a script reads it:
    # every message is there when the program waits at its prompt.
    os.remove(play)
    piped = subprocess.Popen(
        ([options.wine] if options.wine else []) + [program, named], cwd=work,
        stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE)
    seen = read_until(piped.stderr, b"Press ENTER", timeout=60)
    piped.stdin.write(b"\n")
    piped.stdin.close()
    checks.expect(seen.endswith(b"Press ENTER") and
                  b"Searching for files." in seen,
                  "error stream to a pipe: at the prompt it held %r" %
                  seen[-200:])
    piped.wait(timeout=120)
    piped.stderr.close()
    print("error stream to a pipe: %d bytes there at the prompt" % len(seen))

    # Ctrl-C at a prompt: the trace beside the program holds, word for
    # word, what the error stream showed. Not under Wine, where a Ctrl-C
    # does not reach a program that waits on its standard input.
    trace = os.path.join(work, "SpliceTrace.txt")
    os.remove(play)
    prompts = [("the closing prompt", [program, named], b"Press ENTER"),
               ("the usage prompt", [program], b"      Press 'Enter'\n")]
    for label, command, prompt in [] if options.wine else prompts:
        run = Run(command, work, options.wine)
        caught = catch_at_prompt(run, prompt, signal.SIGINT)
        run.process.wait(timeout=60)
        checks.expect(caught, "%s: never shown" % label)
        with open(trace, "rb") as f:
            checks.expect(f.read() == errors_so_far(run),
                          "Ctrl-C at %s: the trace differs from the error "
                          "stream" % label)
        print("Ctrl-C at %s: trace complete" % label)
    if os.path.exists(play):
        os.remove(play)

    if not options.wine:
        # A file size limit is a failed write, reported with why; the
        # temporary file goes.
        code, err = Run([program, named], work, "", limit=1 << 20).finish(120)
        checks.expect(code == 1 and b"Cannot write 'Playfile.log'.\n"
                      b"  File too large\n" in err,
                      "size limit: exit %d, %r" % (code, err[-300:]))
        checks.expect(not temporaries(rec) and not os.path.lexists(play),
                      "size limit: files left")
        print("file size limit: exit %d" % code)

        # The error stream's reader has gone, and the run fails: it still
        # ends with its exit code, the trace holds the message, and the
        # temporary file goes.
        reader, writer = os.pipe()
        os.close(reader)
        run = Run([program, named], work, "", stderr=writer, limit=1 << 20)
        os.close(writer)
        code, _ = run.finish(120)
        with open(trace, "rb") as f:
            traced = f.read()
        checks.expect(code == 1 and
                      b"Cannot write 'Playfile.log'.\n" in traced,
                      "error stream gone: exit %d" % code)
        checks.expect(not temporaries(rec) and not os.path.lexists(play),
                      "error stream gone: files left")
        print("error stream gone: exit %d" % code)

    if not checks.failures:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
