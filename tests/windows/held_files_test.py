#!/usr/bin/env python3
"""Windows: files that another program holds for a moment.

Runs logweld.exe under Wine on a copy of examples/recording beside
hold_file.exe (tests/windows/hold_file_win32.cpp), which plays the other program:

- a record file of the chain (Record004.log) held exclusively for two
  seconds as the search reaches it, as a backup or sync client does: the
  hold is waited out and the join is the whole chain;
- the same file held for longer than the wait (10 s): the run fails with
  "Cannot open Record004.log" and the system's reason, and writes nothing;
- the chain file held while the program runs in a console (Wine's, in a
  tmux pane): while it waits, the console says so in the progress line's
  place, "Waiting for Record004.log, held by another program"; once the
  hold ends that line is gone and the run ends as ever ("Press ENTER");
- a Logs folder that holds part of the chain (Logs01) held, sharing
  nothing, for two seconds as the search reaches it: waited out as a held
  file is, and the join is the whole chain;
- a scanner that opens the finished temporary output, sharing reading and
  writing but not removal, the moment it can: in every one of several runs
  the join gets its name, and nothing else is left.
"""

import os
import shlex
import shutil
import subprocess
import sys
import time

# The tests' shared helpers, in tests/support.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                os.pardir, "support"))
from test_support import Checks, parse_options

SCANNER_RUNS = 10


def start(command, cwd, out_path):
    """Starts a program with its output going to a file: a wineserver that
    a run starts may hold a pipe open after the run has ended."""
    with open(out_path, "wb") as out:
        return subprocess.Popen(command, cwd=cwd, stdin=subprocess.DEVNULL,
                                stdout=out, stderr=subprocess.DEVNULL)


def wait_for_line(path, line, process, timeout=60):
    """True once the file at `path` holds `line`; False if the process ends
    first or the time runs out."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with open(path, "rb") as f:
            if line in f.read().replace(b"\r", b"").split(b"\n"):
                return True
        if process.poll() is not None:
            return False
        time.sleep(0.01)
    return False


def main():
    options = parse_options(__doc__, "program", "helper", "recording",
                            "work", "wine")
    work = os.path.join(os.path.abspath(options.work), "held-files")
    shutil.rmtree(work, ignore_errors=True)
    rec = os.path.join(work, "rec")
    shutil.copytree(options.recording, rec)
    recording = set(os.listdir(rec))
    program = os.path.join(work, "logweld.exe")
    helper = os.path.join(work, "hold_file.exe")
    shutil.copy(options.program, program)
    shutil.copy(options.helper, helper)
    play = os.path.join(rec, "Playfile.log")
    checks = Checks()

    errors_path = os.path.join(work, "stderr")

    def join():
        """One run on the recording: (exit code, Playfile.log's bytes)."""
        with open(os.path.join(work, "enter"), "wb") as f:
            f.write(b"\n")
        with open(os.path.join(work, "enter"), "rb") as enter, \
                open(errors_path, "wb") as err:
            done = subprocess.run([options.wine, program, "Record005.log"],
                                  cwd=rec, stdin=enter, stdout=err,
                                  stderr=err, timeout=120)
        data = None
        if os.path.exists(play):
            with open(play, "rb") as f:
                data = f.read()
            os.remove(play)
        return done.returncode, data

    code, reference = join()
    checks.expect(code == 0 and reference, "the plain run failed: %d" % code)

    holder_out = os.path.join(work, "holder.out")

    def join_while_held(name, milliseconds):
        """One run while the helper holds `name`, sharing nothing: (exit
        code, Playfile.log's bytes, the error stream, seconds taken)."""
        holder = start([options.wine, helper, "exclusive", name,
                        str(milliseconds)], rec, holder_out)
        checks.expect(wait_for_line(holder_out, b"holding", holder),
                      "the holder did not get " + name)
        started = time.monotonic()
        code, data = join()
        taken = time.monotonic() - started
        holder.wait(timeout=60)
        with open(errors_path, "rb") as f:
            errors = f.read().replace(b"\r", b"")
        return code, data, errors, taken

    # A chain file, then a folder of the chain, held as the search reaches
    # it: waited out, and the join is the whole chain.
    for name in ("Record004.log", "Logs01"):
        code, data, errors, taken = join_while_held(name, 2000)
        checks.expect(code == 0 and data == reference,
                      "%s held: exit %d, %s:\n%s" %
                      (name, code, "the same join" if data == reference else
                       "no join" if data is None else "another join",
                       errors.decode("utf-8", "replace")))
        print("%s held for 2 s: exit %d after %.1f s, %s join" %
              (name, code, taken,
               "the whole" if data == reference else "a wrong"))

    # Held for longer than the wait: no join without it.
    code, data, errors, _ = join_while_held("Record004.log", 10000)
    said = b"\nCannot open Record004.log\n  " in errors
    left = sorted(set(os.listdir(rec)) - recording)
    checks.expect(code == 1 and data is None and said and not left,
                  "Record004.log held past the wait: exit %d, %s, left %s:\n%s"
                  % (code, "a join" if data else "no join", left,
                     errors.decode("utf-8", "replace")))
    print("Record004.log held for 10 s: exit %d, %s" %
          (code, "Cannot open Record004.log, and why" if said else "unsaid"))

    # In a console, while the chain file is held: the wait is said where
    # the progress line stands, and gone once the hold ends.
    tmux = shutil.which("tmux")
    checks.expect(tmux is not None, "tmux is not installed")

    def in_console(attempt):
        """One run in Wine's console, in a tmux pane, while Record004.log
        is held: (the screen during the wait, the screen at its end, what
        went wrong); a screen is None where it never came."""
        socket = ["-L", "logweld-held-%d-%d" % (os.getpid(), attempt)]
        holder = start([options.wine, helper, "exclusive", "Record004.log",
                        "4000"], rec, holder_out)
        if not wait_for_line(holder_out, b"holding", holder):
            return None, None, "the holder did not get Record004.log"
        command = ("cd %s && echo started && WINEDEBUG=-all %s %s "
                   "Record005.log; sleep 60" % (
                       shlex.quote(rec), shlex.quote(options.wine),
                       shlex.quote(program)))
        subprocess.run([tmux] + socket + ["new-session", "-d", "-x", "120",
                                          "-y", "40", command], check=True)

        def screen():
            return subprocess.run(
                [tmux] + socket + ["capture-pane", "-p"],
                capture_output=True).stdout.decode("utf-8", "replace")

        def wait_for_screen(text, timeout=30):
            deadline = time.monotonic() + timeout
            while time.monotonic() < deadline:
                shown = screen()
                if text in shown:
                    return shown
                time.sleep(0.05)
            return None

        waiting = wait_for_screen("held by another program")
        ended = wait_for_screen("Press ENTER")
        last = screen().strip()
        panes = subprocess.run(
            [tmux] + socket + ["list-panes", "-F",
                               "#{pane_dead} #{pane_current_command}"],
            capture_output=True).stdout.decode().strip()
        subprocess.run([tmux] + socket + ["kill-server"], capture_output=True)
        holder.wait(timeout=60)
        if os.path.exists(play):
            os.remove(play)
        return waiting, ended, "the screen: %r; the pane: %s" % (last[-800:],
                                                                 panes)

    def said(waiting, ended):
        return (waiting is not None and
                "Waiting for Record004.log, held by another program"
                in waiting and ended is not None and
                "held by another program" not in ended and
                "preceeds Record004.log" in ended)

    if tmux is not None:
        # Up to three tries: on a loaded machine Wine's console may come up
        # late, or the program reach the file after the hold; a program
        # that never says the wait fails all three.
        for attempt in range(3):
            waiting, ended, why = in_console(attempt)
            if said(waiting, ended):
                break
            print("attempt %d in a console: %s" % (attempt + 1, why))
        checks.expect(
            waiting is not None and
            "Waiting for Record004.log, held by another program" in waiting,
            "in a console, the wait for Record004.log is not said: %s" % why)
        checks.expect(ended is not None and "held by another program"
                      not in ended and "preceeds Record004.log" in ended,
                      "in a console, after the wait: %s" % why)
        print("Record004.log held with the program in a console: %s" %
              ("the wait said, then gone" if waiting and ended else "unsaid"))

    # A scanner that takes hold of the temporary output whenever it can.
    scanner_out = os.path.join(work, "scanner.out")
    scanner = start([options.wine, helper, "scanner", ".", "1000"], rec,
                    scanner_out)
    checks.expect(wait_for_line(scanner_out, b"ready", scanner),
                  "the scanner did not start")
    good = 0
    for _ in range(SCANNER_RUNS):
        code, data = join()
        left = sorted(set(os.listdir(rec)) - recording)
        checks.expect(code == 0 and data == reference and not left,
                      "with a scanner: exit %d, %s, left %s" %
                      (code, "the join" if data == reference else "no join",
                       left))
        good += code == 0 and data == reference and not left
        for name in left:
            os.remove(os.path.join(rec, name))
    open(os.path.join(rec, "stop"), "w").close()
    scanner.wait(timeout=60)
    with open(scanner_out, "rb") as f:
        held = f.read().replace(b"\r", b"").split(b"\n").count(b"held")
    os.remove(os.path.join(rec, "stop"))
    print("with a scanner on the temporary output: %d of %d runs joined, "
          "the scanner held %d files" % (good, SCANNER_RUNS, held))

    if not checks.failures:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
