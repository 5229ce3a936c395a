#!/usr/bin/env python3
"""Runs end-to-end cases against the logweld program.

A case is a directory:
  args           one command-line argument per line (may be absent: none)
  vars           optional lines NAME=VALUE: {NAME} stands for VALUE in args,
                 setup and expected texts (VALUE may hold {/})
  stdin          what standard input holds (default: one empty line)
  tree/          the files the run starts with; the run's working directory
  closed         optional: the standard streams (0, 1, 2) closed for the run
  argv0          present: its one line is passed as argument 0 (an empty
                 one: the trace then goes to the working directory)
  on_path        present: the program is started by its bare name, found
                 through PATH in its folder (under Wine typed in cmd, with
                 the folder on WINEPATH)
  setup          optional lines that make what a repository cannot hold:
                   fifo PATH | symlink TARGET PATH | hardlink FILE PATH |
                   mkdir PATH | chmod OCTAL PATH | chown UID @bin/NAME |
                   append PATH COUNT TEXT (TEXT with C escapes) |
                   copies COUNT SOURCE DIR PATTERN |
                   tmpfs SIZE DIR (a small file system, to make a disk full) |
                   recording DIR (a copy of examples/recording)
                 a PATH starting with @bin/ is in the program's folder, where
                 the trace is written
  platforms      optional: the flavours the case runs on (posix, windows)
  expected/
    stderr       the standard error stream
    trace        "SpliceTrace.txt" beside the program (default: = stderr);
                 {none}: no plain file of that name is expected there
    user_trace   POSIX: the trace in the user's own folder (the run's HOME is
                 a folder of the case's own, so .local/state/logweld/ in
                 it); {stderr}: the same as the standard error stream;
                 absent: nothing may be written there
    stdout       standard output (default: empty)
    exit         the exit code
    Playfile.log the output beside the named file, byte for byte; absent:
                 no Playfile.log is made

A case may hold variants/NAME/ directories instead of being run itself:
each is run as the case with the variant's own files (any of the above) in
place of the case's, so that runs that differ in a file or two share the rest.

In expected texts and args, {/} stands for the path separator; a line
{repeat FROM TO FORMAT} stands for the lines FORMAT % i for i = FROM..TO;
a line {usage} for the program's ten lines of usage text; and a line
{passes FROM TO} for the search's pass numbers FROM to TO on one line
("%02d " each), as a pass with no file shows them; a line {posix TEXT} or
{windows TEXT} for the line TEXT on that flavour only (the system's own
words for a failure differ). The Windows
flavour runs logweld.exe under Wine and expects backslashes and CR LF line
ends on the console and in the trace. Every file of the tree must have its
bytes unchanged after the run, and no file may appear but Playfile.log.
A case whose setup cannot be made here says SKIPPED and why, and the
harness exits with 77, which CTest reports as a skipped test.

With --update (make update-cases), a case that fails has its expected files
rewritten from what the program printed and made, for review with git
diff: each template line ({repeat}, {usage}, {passes}, {posix ...}, {NAME},
{/}) whose lines the output still holds unchanged stays as it is, and the
rest is written as the program printed it (the case's values as {NAME};
the separator as {/} where the file writes it so). A case whose record
files were changed still fails.

Run by a user who is not root, the harness makes what needs root another
way: a case with a tmpfs runs inside a user and mount namespace of its own
(unshare), where that user may mount one; and a file given away with
chown is shown as that user's by our FUSE disk (tests/doubles/failing_disk.py
--owner) mounted over the program's folder.
"""

import argparse
import contextlib
import difflib
import os
import shutil
import stat
import subprocess
import sys

# The tests' shared helpers, in tests/support.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "support"))
from test_support import fuse_unavailable, mounted_disk

# Set in the harness run again inside a namespace of its own.
IN_NAMESPACE = "LOGWELD_CASES_IN_NAMESPACE"


def read_bytes(path, default=None):
    try:
        with open(path, "rb") as f:
            return f.read()
    except (FileNotFoundError, IsADirectoryError, NotADirectoryError):
        return default


def snapshot(root):
    """Maps every file below root (relative path) to its bytes or kind."""
    found = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, root)
            info = os.lstat(path)
            if stat.S_ISLNK(info.st_mode):
                found[rel] = ("link", os.readlink(path))
            elif stat.S_ISDIR(info.st_mode):
                found[rel] = ("dir",)
            elif stat.S_ISREG(info.st_mode):
                if info.st_mode & stat.S_IRUSR:
                    found[rel] = ("file", read_bytes(path))
                else:
                    found[rel] = ("file", info.st_size, info.st_mtime_ns)
            else:
                found[rel] = ("special", stat.S_IFMT(info.st_mode))
    return found


def case_bytes(case_dir, *parts):
    """A file of the case: `case_dir` lists a variant's directory before its
    case's, and the first that holds the file gives it. A last argument that
    is not a str is the default."""
    default = None
    if parts and not isinstance(parts[-1], str):
        parts, default = parts[:-1], parts[-1]
    for directory in case_dir:
        data = read_bytes(os.path.join(directory, *parts))
        if data is not None:
            return data
    return default


class SetupUnavailable(Exception):
    pass


def substitute(case_dir, data, separator):
    """Puts the case's {NAME} values and the separator into bytes."""
    for line in case_bytes(case_dir, "vars", b"").decode().splitlines():
        if "=" in line:
            name, value = line.split("=", 1)
            data = data.replace(b"{%s}" % name.encode(), value.encode())
    return data.replace(b"{/}", separator)


def apply_setup(case_dir, run_dir, bin_dir, mounts):
    def place(path):
        if path.startswith("@bin/"):
            return os.path.join(bin_dir, path[len("@bin/"):])
        return os.path.join(run_dir, path)

    lines = (substitute(case_dir, case_bytes(case_dir, "setup", b""), b"/")
             .decode().splitlines())
    for line in lines:
        words = line.split(" ")
        if not line.strip() or words[0].startswith("#"):
            continue
        op, rest = words[0], words[1:]
        if op == "fifo":
            os.mkfifo(place(rest[0]))
        elif op == "symlink":
            os.symlink(rest[0], place(rest[1]))
        elif op == "hardlink":
            os.link(place(rest[0]), place(rest[1]))
        elif op == "chmod":
            os.chmod(place(rest[1]), int(rest[0], 8))
        elif op == "chown":
            if os.geteuid() == 0 and IN_NAMESPACE not in os.environ:
                os.chown(place(rest[1]), int(rest[0]), -1)
            else:
                show_owner(bin_dir, rest[1], int(rest[0]), mounts)
        elif op == "mkdir":
            os.makedirs(place(rest[0]), exist_ok=True)
        elif op == "append":
            path, count = place(rest[0]), int(rest[1])
            text = " ".join(rest[2:]).encode().decode("unicode_escape")
            with open(path, "ab") as f:
                f.write(text.encode("latin-1") * count)
        elif op == "copies":
            count, source, directory, pattern = int(rest[0]), *rest[1:]
            data = read_bytes(os.path.join(run_dir, source))
            target = os.path.join(run_dir, directory)
            os.makedirs(target, exist_ok=True)
            for i in range(count):
                with open(os.path.join(target, pattern % i), "wb") as f:
                    f.write(data)
        elif op == "recording":
            repository = os.path.join(case_dir[-1], "..", "..", "..")
            shutil.copytree(os.path.join(repository, "examples", "recording"),
                            place(" ".join(rest)), dirs_exist_ok=True)
        elif op == "tmpfs":
            target = os.path.join(run_dir, rest[1])
            os.makedirs(target, exist_ok=True)
            done = subprocess.run(["mount", "-t", "tmpfs", "-o",
                                   "size=" + rest[0], "tmpfs", target],
                                  capture_output=True)
            if done.returncode != 0:
                raise SetupUnavailable("cannot mount a tmpfs here: " +
                                       done.stderr.decode().strip())
            mounts.callback(subprocess.run, ["umount", "-l", target])
        else:
            raise ValueError("unknown setup line: " + line)


def show_owner(bin_dir, path, uid, mounts):
    """Makes the file @bin/NAME show as the user uid's, without root: the
    program's folder moves aside and our FUSE disk, mounted in its place,
    passes it through with that one owner changed."""
    if not path.startswith("@bin/") or "/" in path[5:]:
        raise ValueError("chown is for a file @bin/NAME: " + path)
    reason = fuse_unavailable()
    if reason:
        raise SetupUnavailable("chown needs root or our FUSE disk: " + reason)
    disk = bin_dir + ".disk"
    os.rename(bin_dir, disk)
    os.mkdir(bin_dir)
    try:
        mounts.enter_context(mounted_disk(
            disk, bin_dir, ["--owner", str(uid), path[5:]]))
    except RuntimeError as e:
        raise SetupUnavailable(str(e))


def cases_need_namespace(cases):
    """True when a case's setup mounts a tmpfs, which a user who is not
    root may do only inside a user and mount namespace."""
    for case in cases:
        for dirpath, _, filenames in os.walk(case):
            if "setup" in filenames:
                with open(os.path.join(dirpath, "setup")) as f:
                    if any(line.startswith("tmpfs ") for line in f):
                        return True
    return False


USAGE = [
    b"Usage:",
    b"   Logweld <LastRecordFileName>",
    b"What we will attempt is:",
    b"1 - Look at all files in default directory named Recordnnn.log",
    b"    and at all such file in subdirectories named Logsnn",
    b"2 - Starting with the filed named on the command line",
    b"3 - Find a file that will fit in front of it..",
    b"4 - Splice the two together.",
    b"5 - Go back to step 3 and try to extend backward",
    b"",
    b"      Press 'Enter'",
]


def expand_lines(lines, flavour):
    """The lines that template `lines` stand for on `flavour`."""
    out = []
    for line in lines:
        for own in (b"posix", b"windows"):
            if line.startswith(b"{%s " % own) and line.endswith(b"}"):
                line = line[len(own) + 2:-1] if own == flavour.encode() else None
                break
        if line is None:
            continue
        if line.startswith(b"{repeat ") and line.endswith(b"}"):
            first, last, form = line[8:-1].split(b" ", 2)
            out.extend(form % i for i in range(int(first), int(last) + 1))
        elif line == b"{usage}":
            out.extend(USAGE)
        elif line.startswith(b"{passes ") and line.endswith(b"}"):
            first, last = line[8:-1].split(b" ")
            out.append(b"".join(b"%02d " % i
                                for i in range(int(first), int(last) + 1)))
        else:
            out.append(line)
    return out


def expand_repeats(data, flavour):
    return b"\n".join(expand_lines(data.split(b"\n"), flavour))


def expected_text(case_dir, name, flavour, default=None):
    data = case_bytes(case_dir, "expected", name)
    if data is None:
        return default
    sep = b"\\" if flavour == "windows" else b"/"
    data = substitute(case_dir, expand_repeats(data, flavour), sep)
    if flavour == "windows":
        data = data.replace(b"\n", b"\r\n")
    return data


def in_template_terms(case_dir, line, flavour, with_separator):
    """An output line written as a case writes it: the case's values as
    {NAME}, and, where the file already writes the separator as {/}, the
    separator too (on POSIX a '/' between two digits, "@ 1/4", stays)."""
    sep = b"\\" if flavour == "windows" else b"/"
    values = []
    for entry in case_bytes(case_dir, "vars", b"").decode().splitlines():
        if "=" in entry:
            name, value = entry.split("=", 1)
            value = value.encode().replace(b"{/}", sep)
            if len(value) >= 3:
                values.append((value, b"{%s}" % name.encode()))
    for value, name in sorted(values, key=lambda v: -len(v[0])):
        line = line.replace(value, name)
    if not with_separator:
        return line
    if flavour == "windows":
        return line.replace(b"\\", b"{/}")
    out = bytearray()
    for i, c in enumerate(line):
        digits = (0 < i < len(line) - 1 and line[i - 1:i].isdigit() and
                  line[i + 1:i + 2].isdigit())
        out += b"{/}" if c == ord("/") and not digits else bytes([c])
    return bytes(out)


def updated_template(case_dir, template, got, flavour):
    """`got`, the program's text, written in `template`'s terms: each line
    of the template whose lines the output still holds, unchanged and in
    order, stays as it stands ({repeat}, {usage}, {posix ...} and the
    other flavour's lines among them); every other output line is written
    as the program printed it."""
    sep = b"\\" if flavour == "windows" else b"/"
    if flavour == "windows":
        got = got.replace(b"\r\n", b"\n")
    units = [(line, [substitute(case_dir, each, sep)
                     for each in expand_lines([line], flavour)])
             for line in template.split(b"\n")]
    want_lines = [each for _, lines in units for each in lines]
    got_lines = got.split(b"\n")
    same = {}
    matcher = difflib.SequenceMatcher(None, want_lines, got_lines,
                                      autojunk=False)
    for tag, a0, a1, b0, _ in matcher.get_opcodes():
        if tag == "equal":
            same.update((a0 + k, b0 + k) for k in range(a1 - a0))
    with_separator = b"{/}" in template
    out, got_at, at = [], 0, 0
    for line, lines in units:
        first, at = at, at + len(lines)
        if not lines:
            out.append(line)  # another flavour's line, kept in its place
            continue
        start = same.get(first)
        if (start is not None and start >= got_at and
                all(same.get(first + k) == start + k
                    for k in range(len(lines)))):
            out.extend(in_template_terms(case_dir, each, flavour,
                                         with_separator)
                       for each in got_lines[got_at:start])
            out.append(line)
            got_at = start + len(lines)
    out.extend(in_template_terms(case_dir, each, flavour, with_separator)
               for each in got_lines[got_at:])
    return b"\n".join(out)


def update_expected(case_dir, name, flavour, got, default):
    """Rewrites the case's expected/NAME from the output `got` (None: the
    program made none), where the file holds it (a variant's own, else the
    case's), or in the first directory where none does. `default` is what
    the case expects when it has no such file. Returns the path written,
    or None where nothing needed to change."""
    where = next((d for d in case_dir
                  if os.path.exists(os.path.join(d, "expected", name))),
                 None)
    path = os.path.join(where or case_dir[0], "expected", name)
    old = read_bytes(path)
    if name in ("exit", "Playfile.log"):
        if old is None and got == default:
            return None
        new = got
    elif old is None:
        if got == default:
            return None
        new = in_template_terms(case_dir, got.replace(b"\r\n", b"\n")
                                if flavour == "windows" else got,
                                flavour, True) if got is not None else None
    elif got is None:
        new = b"{none}\n" if name == "trace" else None
    else:
        new = updated_template(case_dir, old, got, flavour)
    if new == old:
        return None
    if new is None:
        os.remove(path)
    else:
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(new)
    return path


def show_difference(label, want, got):
    print("--- %s differs" % label)
    if want is None or got is None:
        print("expected %r, got %r" % (want, got))
        return
    diff = difflib.unified_diff(
        want.decode("latin-1").splitlines(True),
        got.decode("latin-1").splitlines(True), "expected", "actual", n=1)
    for i, line in enumerate(diff):
        if i == 60:
            print("(more differences)")
            break
        print(repr(line))


def case_args(case_dir, flavour):
    sep = b"\\" if flavour == "windows" else b"/"
    args_text = substitute(case_dir, case_bytes(case_dir, "args", b""), sep)
    return args_text.decode().splitlines()


def run_program(case_dir, case_work, run_dir, program, flavour, wine):
    """Runs the program once; returns its result and the trace's folder."""
    args = case_args(case_dir, flavour)
    stdin = case_bytes(case_dir, "stdin", b"\n")
    closed = [int(fd) for fd in
              case_bytes(case_dir, "closed", b"").split()]
    argv0 = case_bytes(case_dir, "argv0")
    command = [program] + args
    trace_dir = os.path.dirname(program)
    if argv0 is not None:
        command[0] = argv0.decode().rstrip("\n")
        trace_dir = run_dir
    # Wine turns the arguments and file names into UTF-16 by the locale.
    env = dict(os.environ, WINEDEBUG="-all", LANG="C.UTF-8")
    executable = program if flavour == "posix" else None
    if case_bytes(case_dir, "on_path") is not None:
        command[0] = os.path.basename(program)
        folder = os.path.dirname(os.path.abspath(program))
        if flavour == "windows":
            # Typed in cmd, as a user does: Wine's own start would give the
            # program its whole path as argument 0.
            env["WINEPATH"] = "Z:" + folder.replace("/", "\\")
            command = ["cmd", "/c"] + command
        else:
            env["PATH"] = folder + os.pathsep + env.get("PATH", "")
            executable = None
    if flavour == "windows":
        command = [wine] + command
    if flavour == "posix":
        # The user's own folder for the trace, where the case can see it.
        env["HOME"] = os.path.join(case_work, "home")
        env.pop("XDG_STATE_HOME", None)
        os.makedirs(env["HOME"])
    # Files, not pipes: a wineserver started by the run may keep a pipe open
    # long after the program has ended.
    out_path = os.path.join(case_work, "stdout")
    err_path = os.path.join(case_work, "stderr")
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        def close_streams():
            for fd in closed:
                os.close(fd)

        result = subprocess.run(
            command, executable=executable,
            cwd=run_dir, input=None if 0 in closed else stdin,
            stdin=subprocess.DEVNULL if 0 in closed else None,
            preexec_fn=close_streams if closed else None, stdout=out,
            stderr=err, timeout=300, env=env)
    result.stdout = read_bytes(out_path)
    result.stderr = read_bytes(err_path)
    return result, trace_dir


def changed_files(before, after):
    return sorted(set(before) ^ set(after) |
                  {k for k in before if k in after and before[k] != after[k]})


def run_case(case_dir, name, program, flavour, work, wine, update=False):
    platforms = case_bytes(case_dir, "platforms")
    if platforms is not None and flavour not in platforms.decode().split():
        print("%s: skipped, not a case for %s" % (name, flavour))
        return True

    case_work = os.path.join(work, flavour, name.replace("/", "."))
    shutil.rmtree(case_work, ignore_errors=True)
    run_dir = os.path.join(case_work, "run")
    bin_dir = os.path.join(case_work, "bin")
    trees = [os.path.join(d, "tree") for d in case_dir
             if os.path.isdir(os.path.join(d, "tree"))]
    if trees:
        shutil.copytree(trees[0], run_dir, symlinks=True)
    else:
        os.makedirs(run_dir)
    os.makedirs(bin_dir)
    program_copy = os.path.join(bin_dir, os.path.basename(program))
    shutil.copy(program, program_copy)
    args = case_args(case_dir, flavour)

    with contextlib.ExitStack() as mounts:
        try:
            apply_setup(case_dir, run_dir, bin_dir, mounts)
        except SetupUnavailable as e:
            print("%s: SKIPPED, %s" % (name, e))
            return "skipped"
        before = snapshot(run_dir)
        bin_before = snapshot(bin_dir)
        result, trace_dir = run_program(case_dir, case_work, run_dir,
                                        program_copy, flavour, wine)
        after = snapshot(run_dir)
        bin_after = snapshot(bin_dir)
        # Only a plain file counts as the trace; a thing of that name that
        # is none must stay as it was.
        trace_path = os.path.join(trace_dir, "SpliceTrace.txt")
        trace = None
        if (os.path.lexists(trace_path) and
                stat.S_ISREG(os.lstat(trace_path).st_mode)):
            trace = read_bytes(trace_path)
            was, now = ((before, after) if trace_dir == run_dir else
                        (bin_before, bin_after))
            now.pop("SpliceTrace.txt", None)
            if was.get("SpliceTrace.txt", ("file",))[0] == "file":
                was.pop("SpliceTrace.txt", None)
        play = None
        if args:
            # The output goes beside the named file.
            base = os.path.dirname(args[-1].replace("\\", "/"))
            play = os.path.normpath(os.path.join(base, "Playfile.log"))
            play_bytes = read_bytes(os.path.join(run_dir, play))

    ok = True
    # What each expected file is rewritten from in update mode: the output,
    # and what the case expects where it has no such file.
    outputs = [("exit", b"%d\n" % result.returncode, b"0\n"),
               ("stderr", result.stderr, b""),
               ("stdout", result.stdout, b""),
               ("trace", trace, result.stderr)]
    want_exit = int(case_bytes(case_dir, "expected", "exit", b"0").decode())
    if result.returncode != want_exit:
        print("--- exit code: expected %d, got %d" %
              (want_exit, result.returncode))
        ok = False
    want_stderr = expected_text(case_dir, "stderr", flavour, b"")
    want_trace = expected_text(case_dir, "trace", flavour, want_stderr)
    if want_trace is not None and want_trace.strip() == b"{none}":
        want_trace = None
    checks = [
        ("standard error", want_stderr, result.stderr),
        ("standard output", expected_text(case_dir, "stdout", flavour, b""),
         result.stdout),
        ("trace", want_trace, trace),
    ]
    want_play = case_bytes(case_dir, "expected", "Playfile.log")
    if want_play is not None:
        checks.append(("Playfile.log", want_play, play_bytes))
    if play is not None and play not in before:
        # The program's own output (one the tree held stays as it was).
        outputs.append(("Playfile.log", play_bytes, None))
        if want_play is not None or update:
            after.pop(play, None)
    if flavour == "posix":
        want_user = expected_text(case_dir, "user_trace", flavour)
        if want_user is not None and want_user.strip() == b"{stderr}":
            want_user = want_stderr
        home = os.path.join(case_work, "home")
        user_trace = read_bytes(os.path.join(home, ".local", "state",
                                             "logweld", "SpliceTrace.txt"))
        checks.append(("the trace in the user's own folder", want_user,
                       user_trace))
        if want_user != want_stderr or user_trace != result.stderr:
            outputs.append(("user_trace", user_trace, None))
        written = sorted(os.path.relpath(os.path.join(d, n), home)
                         for d, dirs, files in os.walk(home)
                         for n in dirs + files)
        if want_user is None and written:
            print("--- written in the user's home: %s" % written[:10])
            ok = False
    for label, want, got in checks:
        if want != got:
            show_difference(label, want, got)
            ok = False
    if update and not ok:
        rewritten = [update_expected(case_dir, name, flavour, got, default)
                     for name, got, default in outputs]
        rewritten = [path for path in rewritten if path is not None]
        for path in rewritten:
            print("--- rewritten from the output: %s" % path)
        ok = bool(rewritten)
    for where, was, now in (("", before, after),
                            ("beside the program: ", bin_before, bin_after)):
        if was != now:
            print("--- files changed, appeared or vanished: %s%s" %
                  (where, changed_files(was, now)[:20]))
            ok = False
    print("%s: %s" % (name, "passed" if ok else "FAILED"))
    if ok:
        shutil.rmtree(case_work, ignore_errors=True)
    return ok


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--flavour", choices=["posix", "windows"],
                        default="posix")
    parser.add_argument("--work", required=True)
    parser.add_argument("--wine", default="")
    parser.add_argument("--update", action="store_true",
                        help="rewrite the expected files of a case that "
                        "fails from what the program printed and made, "
                        "for review with git diff")
    parser.add_argument("cases", nargs="+")
    options = parser.parse_args()
    # Each case runs the program from a folder of its own: paths given
    # relative to where this was started (as make update-cases gives them)
    # are made whole first.
    options.program = os.path.abspath(options.program)
    options.work = os.path.abspath(options.work)
    options.cases = [os.path.abspath(case) for case in options.cases]
    if options.flavour == "windows" and not options.wine:
        options.wine = shutil.which("wine64") or "/usr/lib/wine/wine64"
    if IN_NAMESPACE in os.environ and options.flavour == "windows":
        # A wineserver outside the namespace, which would not see its
        # mounts, is found through /tmp: Wine starts one of its own here.
        subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/tmp"], check=True)
    elif (os.geteuid() != 0 and IN_NAMESPACE not in os.environ and
            cases_need_namespace(options.cases)):
        os.environ[IN_NAMESPACE] = "1"
        unshare = ["unshare", "--user", "--map-root-user", "--mount"]
        try:
            os.execvp(unshare[0], unshare + [sys.executable] + sys.argv)
        except OSError as e:
            print("SKIPPED: a tmpfs needs root or a user namespace: %s" % e)
            return 77
    failed = []
    skipped = []
    for case in options.cases:
        name = os.path.basename(os.path.normpath(case))
        variants = os.path.join(case, "variants")
        runs = [([case], name)]
        if os.path.isdir(variants):
            runs = [([os.path.join(variants, v), case], name + "/" + v)
                    for v in sorted(os.listdir(variants))]
        for dirs, label in runs:
            outcome = run_case(dirs, label, options.program, options.flavour,
                               options.work, options.wine, options.update)
            if outcome == "skipped":
                skipped.append(label)
            elif not outcome:
                failed.append(label)
    # 77: CTest shows the case as skipped, not passed.
    return 1 if failed else 77 if skipped else 0


if __name__ == "__main__":
    sys.exit(main())
