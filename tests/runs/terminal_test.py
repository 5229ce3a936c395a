#!/usr/bin/env python3
"""No recording can drive the terminal the program writes to.

A recording whose folder holds a file named Record<ESC>]0;TITLE<BEL>.log
(which would set the window's title) and whose named file holds a line
<ESC>[2J<ESC>[Hcleared (which would clear the screen) is joined twice: once
with the error stream on a pseudo-terminal, once with it sent to a file.
On the terminal every control character arrives escaped (\\033, \\007);
in the file, and in the trace of both runs, the bytes are exactly those of
the names and lines.

A message longer than the report's room, cut before a character it would
split, shows on the terminal exactly as a redirected stream gets it.

And a join that takes its time (a recording on a slow disk: a FUSE file
system of our own, tests/doubles/failing_disk.py --slow) shows a progress line on
the terminal, redrawn in place and erased before the next message: the
screen, once the redraws are played back, reads exactly as the
redirected error stream, and the trace holds no progress. The figures are
kept before the words: at 20 columns the percentage and the time left
alone; at 40, with a named file whose name holds emoji (two columns each),
the name cut before them; a name that holds a terminal sequence is escaped;
no progress line reaches the terminal's last three columns. In a real
terminal (tmux), a pane narrowed and widened again during a long write, or
a Ctrl-C then, leaves nothing of the progress line on the screen. That
part needs FUSE open to the user (or root), Debian's python3-fusepy and
tmux; without FUSE it says SKIPPED, why and what to do, and the test exits
77, which CTest shows as a skipped test.
"""

import argparse
import fcntl
import os
import pty
import re
import shlex
import shutil
import struct
import subprocess
import sys
import termios
import time
import unicodedata

# The tests' shared helpers, in tests/support.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                os.pardir, "support"))
from test_support import SKIP, fuse_unavailable, mounted_disk

NAMED = (b"00000001 0000 0000 00c8 00000000\n"
         b"\x1b[2J\x1b[Hcleared\n"
         b"00000002 0000 0000 0001 00000000\n")
TITLE_NAME = b"Record\x1b]0;TITLE\x07.log"
# A name whose newline could pose as a line of output of its own, and one
# whose right-to-left override could reorder how its line looks.
FAKE_LINE_NAME = b"Record\nFAKE-LINE.log"
BIDI_NAME = "Record\u202egol.log".encode()
# The named file of the slow join that shows the progress line: its name
# would set the window's title.
SLOW_NAME = b"Record\x1b]2;PW\x07.log"
# One whose characters each take two columns (emoji).
EMOJI_NAME = "Record\U0001f680\U0001f680\U0001f680.log".encode()


LINE = b"00000010 0001 0002 0001 00000000\n"


def run_on_terminal(program, cwd, named="Record002.log", columns=80):
    """The run's error stream as a terminal `columns` wide shows it, and its
    exit code."""
    controller, terminal = pty.openpty()
    fcntl.ioctl(terminal, termios.TIOCSWINSZ,
                struct.pack("HHHH", 24, columns, 0, 0))
    process = subprocess.Popen([program, named], cwd=cwd,
                               stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                               stderr=terminal)
    os.close(terminal)
    process.stdin.write(b"\n")
    process.stdin.close()
    shown = b""
    while True:
        try:
            chunk = os.read(controller, 65536)
        except OSError:  # the terminal is gone with the program
            break
        if not chunk:
            break
        shown += chunk
    os.close(controller)
    return shown.replace(b"\r\n", b"\n"), process.wait(timeout=60)


def screen(shown):
    """The lines a terminal shows after `shown`: a carriage return goes back
    to the line's start, ESC [ J erases the rest of the screen (the lines
    below and the rest of this one)."""
    lines = [bytearray()]
    column = 0
    i = 0
    while i < len(shown):
        if shown.startswith(b"\x1b[J", i):
            del lines[-1][column:]
            i += 3
            continue
        c = shown[i:i + 1]
        if c == b"\r":
            column = 0
        elif c == b"\n":
            lines.append(bytearray())
            column = 0
        else:
            lines[-1][column:column + 1] = c
            column += 1
        i += 1
    return b"\n".join(bytes(line) for line in lines)


def drawn_lines(shown):
    """The progress lines drawn: what stands between a carriage return and
    the erase that ends it."""
    return [part.split(b"\r")[-1] for part in shown.split(b"\x1b[J")[:-1]]


def columns_of(line):
    """The columns a line takes, a wide character (CJK) counting two."""
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1
               for c in line.decode("utf-8", "replace"))


def check_progress(program, work, failures):
    """A slow join on a terminal: a progress line is drawn and erased; at 20
    columns, with a name that holds a terminal sequence, it is escaped as
    every message is and never wider than the terminal."""
    source = os.path.join(work, "slow-source")
    mount = os.path.join(work, "slow")
    os.makedirs(source)
    data = b"00000001 0000 0000 00c8 00000000\n" + LINE * 250000
    for name in (b"Record001.log", SLOW_NAME, EMOJI_NAME):
        with open(os.path.join(source.encode(), name), "wb") as f:
            f.write(data)
    for named, columns in ((b"Record001.log", 80), (SLOW_NAME, 20),
                           (EMOJI_NAME, 40)):
        with mounted_disk(source, mount, ["--slow", "25"]):
            shown, code = run_on_terminal(program, mount, named, columns)
            with open(os.path.join(work, "SpliceTrace.txt"), "rb") as f:
                trace = f.read()
            os.remove(os.path.join(mount, "Playfile.log"))
            with open(os.path.join(work, "slow-stderr"), "wb") as err:
                subprocess.run([program, named], cwd=mount, input=b"\n",
                               stdout=subprocess.DEVNULL, stderr=err,
                               timeout=120)
            with open(os.path.join(work, "slow-stderr"), "rb") as f:
                written = f.read()
            os.remove(os.path.join(mount, "Playfile.log"))
        label = "%r at %d columns" % (named, columns)
        if code != 0:
            failures.append("the slow join %s ended with %d" % (label, code))
        lines = drawn_lines(shown)
        # The figures are kept before the words: at 20 columns the
        # percentage and the time left alone, at 40 the name cut before
        # them (an emoji taking two columns).
        expected = {80: [rb"^Reading Record001.log: .* %, .* s left$",
                         rb"^Writing Playfile.log: .* %, .* s left$"],
                    20: [rb"^\d+ %, \d+ s left$"],
                    40: [("^Reading Record\U0001f680.*\\.\\.\\.: \\d+ %, "
                          "\\d+ s left$").encode()]}[columns]
        for drawn in expected:
            if not any(re.match(drawn, line) for line in lines):
                failures.append("%s no progress line %r was drawn: %r" %
                                (label, drawn, lines[:4]))
        if b"\x1b]" in shown or b"\x07" in shown:
            failures.append("%s the name drove the terminal" % label)
        # The last three columns stay free: the one where some terminals
        # wrap at once, and two for a "^C" echoed after the line.
        wide = [line for line in lines if columns_of(line) > columns - 3]
        if wide:
            failures.append("%s progress lines as wide as the terminal: %r"
                            % (label, wide[:3]))
        if screen(shown) != written.replace(SLOW_NAME,
                                            b"Record\\033]2;PW\\007.log"):
            failures.append("%s the screen after the slow join differs from "
                            "the redirected error stream:\n%r" %
                            (label, screen(shown)[-300:]))
        if trace != written:
            failures.append("%s the slow join's trace differs from the "
                            "redirected error stream" % label)
        print("slow join on a terminal %s: %d progress redraws, the widest "
              "%d columns" % (label, len(lines),
                              max(map(columns_of, lines), default=0)))


class Pane:
    """A tmux session of its own (its own server, so nothing of the user's
    is touched): one pane running `command` in `cwd`, `columns` wide."""

    def __init__(self, work, command, cwd, columns):
        self.socket = os.path.join(work, "tmux-socket")
        self.tmux(["new-session", "-d", "-x", str(columns), "-y", "40",
                   "-c", cwd, command])
        # Each message line as the program wrote it, not as the pane cut it.
        self.tmux(["set-option", "-g", "history-limit", "5000"])

    def tmux(self, words):
        return subprocess.run(["tmux", "-S", self.socket, "-f", "/dev/null"]
                              + words, capture_output=True, check=True,
                              timeout=30).stdout

    def screen(self):
        """What the pane shows, its history too, wrapped lines joined."""
        return self.tmux(["capture-pane", "-p", "-J", "-S", "-"])

    def wait_for(self, text, seconds=120):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if text in self.screen():
                return True
            time.sleep(0.05)
        return False

    def close(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"],
                       capture_output=True)


def shown_lines(screen):
    """The lines of a screen or stream, each without the blanks at its end,
    blank lines left out."""
    return [line.rstrip() for line in screen.replace(b"\r\n", b"\n")
            .split(b"\n") if line.strip()]


PROGRESS_FRAGMENTS = (b"MB/s", b" s left", b" %", b"Writing Pl", b"^C")


def check_resize_and_interrupt(program, work, failures):
    """In a real terminal (a tmux pane), a progress line leaves nothing
    behind: when the pane is narrowed from 80 to 20 columns and widened
    to 40 while Playfile.log is written, the screen afterwards reads as the
    redirected error stream does; and Ctrl-C while it is written erases the
    line (and the "^C" the terminal echoed) before the program ends."""
    source = os.path.join(work, "resize-source")
    mount = os.path.join(work, "resize")
    os.makedirs(source)
    with open(os.path.join(source, "Record001.log"), "wb") as f:
        f.write(b"00000001 0000 0000 00c8 00000000\n" + LINE * 250000)
    # The program's exit shown after it (a signal as its negative number):
    # the one who waits for it takes Ctrl-C without ending, and leaves the
    # slow disk.
    waiter = ("import os, signal, subprocess, sys\n"
              "signal.signal(signal.SIGINT, lambda *_: None)\n"
              "code = subprocess.call(sys.argv[1:])\n"
              "print('\\nENDED %d' % code, flush=True)\n"
              "os.chdir('/')\n"
              "signal.pause()\n")
    command = " ".join(shlex.quote(word) for word in
                       (sys.executable, "-c", waiter, program, "Record001.log"))
    with mounted_disk(source, mount, ["--slow", "60"]):
        pane = Pane(work, command, mount, 80)
        try:
            if not pane.wait_for(b"Writing Playfile"):
                failures.append("resize: no progress line while writing")
            # The whole line, wrapped anew into four rows at 20 columns;
            # those rows joined into two again at 40.
            for columns in (20, 40):
                pane.tmux(["resize-window", "-x", str(columns)])
                time.sleep(0.7)
            if not pane.wait_for(b"Press ENTER"):
                failures.append("resize: the join did not end")
            screen = pane.screen()
            pane.tmux(["send-keys", "Enter"])
            pane.wait_for(b"ENDED")
        finally:
            pane.close()
        os.remove(os.path.join(mount, "Playfile.log"))
        # The same join redirected, on the disk's source: the same messages.
        with open(os.path.join(work, "resize-stderr"), "wb") as err:
            subprocess.run([program, "Record001.log"], cwd=source, input=b"\n",
                           stdout=subprocess.DEVNULL, stderr=err, timeout=120)
        with open(os.path.join(work, "resize-stderr"), "rb") as f:
            written = f.read()
        os.remove(os.path.join(source, "Playfile.log"))
        shown = shown_lines(screen)
        if shown != shown_lines(written):
            failures.append("resize: the screen after the join differs from "
                            "the redirected error stream:\n%s" %
                            b"\n".join(shown[-8:]).decode("utf-8", "replace"))

        pane = Pane(work, command, mount, 60)
        try:
            if not pane.wait_for(b"Writing Playfile"):
                failures.append("Ctrl-C: no progress line while writing")
            pane.tmux(["send-keys", "C-c"])
            if not pane.wait_for(b"ENDED"):
                failures.append("Ctrl-C: the program did not end")
            screen = pane.screen()
        finally:
            pane.close()
        left = [line for line in shown_lines(screen)
                if any(part in line for part in PROGRESS_FRAGMENTS)]
        if b"ENDED -2" not in screen or left:
            failures.append("Ctrl-C: the screen holds %r" %
                            (left or shown_lines(screen)[-4:]))
        if os.path.exists(os.path.join(mount, "Playfile.log")):
            failures.append("Ctrl-C: a Playfile.log was left")
    print("terminal: resized 80 -> 20 -> 40 columns and interrupted during "
          "a long write; no progress line left")


def check_cut_message(program, work, failures):
    """A message longer than the report's room (499 bytes), cut before a
    character it would split: the terminal shows exactly what a redirected
    error stream gets, no half character shown as an escape (\\303)."""
    for lead in ("", "x"):
        # A folder name of two-byte characters: one of the two leads puts
        # the room's end inside a character.
        named = (lead + "\u00e9" * 300 + "/Record005.log").encode()
        shown, code = run_on_terminal(program, work, named)
        with open(os.path.join(work, "cut-stderr"), "wb") as err:
            subprocess.run([program, named], cwd=work, input=b"\n",
                           stdout=subprocess.DEVNULL, stderr=err, timeout=60)
        with open(os.path.join(work, "cut-stderr"), "rb") as f:
            written = f.read()
        label = "a cut message (%d ASCII before)" % len(lead)
        if code != 1 or b"Cannot open specified file: " not in written:
            failures.append("%s: exit %d" % (label, code))
        if b"\\303" in shown or screen(shown) != written:
            failures.append("%s: the terminal showed\n%r\nthe stream has\n%r"
                            % (label, shown[:700], written[:700]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--work", required=True)
    options = parser.parse_args()
    work = os.path.join(os.path.abspath(options.work), "terminal")
    shutil.rmtree(work, ignore_errors=True)
    rec = os.path.join(work, "rec")
    os.makedirs(rec)
    program = os.path.join(work, "logweld")
    shutil.copy(options.program, program)
    with open(os.path.join(rec, "Record002.log"), "wb") as f:
        f.write(NAMED)
    for name in (TITLE_NAME, FAKE_LINE_NAME, BIDI_NAME):
        with open(os.path.join(rec.encode(), name), "wb") as f:
            f.write(b"00000003 0000 0000 00c8 00000000\n")
    trace_path = os.path.join(work, "SpliceTrace.txt")
    failures = []

    shown, code = run_on_terminal(program, rec)
    with open(trace_path, "rb") as f:
        trace_on_terminal = f.read()
    os.remove(os.path.join(rec, "Playfile.log"))
    with open(os.path.join(work, "stderr"), "wb") as err:
        redirected = subprocess.run([program, "Record002.log"], cwd=rec,
                                    input=b"\n", stdout=subprocess.DEVNULL,
                                    stderr=err)
    with open(os.path.join(work, "stderr"), "rb") as f:
        written = f.read()
    with open(trace_path, "rb") as f:
        trace_redirected = f.read()

    if code != 0 or redirected.returncode != 0:
        failures.append("exit codes %d and %d" % (code, redirected.returncode))
    for control in (b"\x1b", b"\x07"):
        if control in shown:
            failures.append("the terminal got a raw %r" % control)
    for escaped in (b"Record\\033]0;TITLE\\007.log, type=c8",
                    b"Illegal line encountered:\n\\033[2J\\033[Hcleared\n",
                    b"\nRecord\\012FAKE-LINE.log, type=c8",
                    b"\nRecord\\342\\200\\256gol.log, type=c8"):
        if escaped not in shown:
            failures.append("the terminal did not show %r" % escaped)
    if b"\nFAKE-LINE.log" in shown or "\u202e".encode() in shown:
        failures.append("a name's newline or override reached the terminal")
    for raw in (TITLE_NAME, b"\x1b[2J\x1b[Hcleared\n", FAKE_LINE_NAME,
                BIDI_NAME):
        if raw not in written:
            failures.append("the redirected error stream lost %r" % raw)
    if trace_redirected != written or trace_on_terminal != written:
        failures.append("a trace differs from the redirected error stream")
    check_cut_message(program, work, failures)
    reason = fuse_unavailable()
    if reason is None:
        check_progress(program, work, failures)
        check_resize_and_interrupt(program, work, failures)
    for failure in failures:
        print("FAILED: " + failure)
    if failures:
        return 1
    print("terminal: control characters escaped; file and traces exact")
    shutil.rmtree(work, ignore_errors=True)
    if reason is not None:
        print("SKIPPED: no slow disk for the progress line here: " + reason)
        return SKIP
    return 0


if __name__ == "__main__":
    sys.exit(main())
