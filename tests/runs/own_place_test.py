#!/usr/bin/env python3
"""Linux: the trace beside the program file itself, however it was started.

The system's word on where the program is (/proc/self/exe) is taken only
where it names the file the program runs from; where it names something
else, argument 0 says where the program is, as it does where the system
cannot say. Each row runs a copy of the program in bin/ on a copy of
examples/recording; each must join (exit 0) and leave its trace in bin/,
and nothing beside what the system named instead:
- started by its path through a link in another folder: the system names
  the program file, so its trace goes beside that, not beside the link;
- started by the dynamic loader (ld-linux-x86-64.so.2 bin/logweld, as a
  program is run with another loader): the system names the loader, whose
  folder (/lib64, the C library's, which root may write) is not the
  program's;
- started from a memory file (memfd_create, then exec of /proc/self/fd/N):
  the system names "/memfd:logweld (deleted)", whose folder part is "/".

Then the same program where /proc is not mounted (a chroot, a container,
a minimal root: here a mount namespace of the run's own, an empty tmpfs on
/proc), so that the system says nothing and argument 0 is all there is:
- by its bare name through PATH (found in bin/ as the shell found it),
  by a relative path, by an absolute one, and through a link in another
  folder: the trace in bin/, never in the current folder (the one the run
  starts in) nor beside the link;
- by a bare name that PATH does not lead to (argument 0 made up by the
  caller): where the program is cannot be known, so the trace goes to the
  user's own state folder, and nothing into the current folder.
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


def interpreter(program):
    """The dynamic loader the ELF file `program` names (PT_INTERP), or
    None for a program linked statically."""
    with open(program, "rb") as f:
        elf = f.read()
    if elf[:4] != b"\x7fELF" or elf[4] != 2 or elf[5] != 1:
        return None  # only 64-bit little-endian builds are run here
    phoff = int.from_bytes(elf[0x20:0x28], "little")
    phentsize = int.from_bytes(elf[0x36:0x38], "little")
    phnum = int.from_bytes(elf[0x38:0x3a], "little")
    for i in range(phnum):
        header = elf[phoff + i * phentsize:phoff + (i + 1) * phentsize]
        if int.from_bytes(header[0:4], "little") == 3:  # PT_INTERP
            offset = int.from_bytes(header[8:16], "little")
            size = int.from_bytes(header[32:40], "little")
            return elf[offset:offset + size].rstrip(b"\0").decode()
    return None


def run(command, cwd, executable=None, pass_fds=()):
    """Runs `command` in `cwd` (argument 0 as the command gives it, the file
    run `executable` where given), its home in `cwd`, ENTER given."""
    return subprocess.run(command, cwd=cwd, input=b"\n", capture_output=True,
                          executable=executable, pass_fds=pass_fds,
                          env=dict(os.environ, HOME=cwd,
                                   XDG_STATE_HOME=os.path.join(cwd, "state")))


def fresh_work(work, options):
    """`work` made anew with a copy of the program in bin/ and of the
    recording in rec/: (bin/, the program's path, the file to name)."""
    shutil.rmtree(work, ignore_errors=True)
    bin_dir = os.path.join(work, "bin")
    os.makedirs(bin_dir)
    program = os.path.join(bin_dir, "logweld")
    shutil.copy2(options.program, program)
    shutil.copytree(options.recording, os.path.join(work, "rec"))
    return bin_dir, program, os.path.join(work, "rec", "Record005.log")


def run_without_proc(command, cwd, executable=None, path=None):
    """`command` run as run() runs it, in a mount namespace of its own whose
    /proc is an empty tmpfs (root only: unshare -m)."""
    env = dict(os.environ, HOME=cwd, XDG_STATE_HOME=os.path.join(cwd, "state"))
    if path is not None:
        env["PATH"] = path
    # The /proc a sanitized build's own start reads its options from, and
    # nothing else: without /proc/self/environ AddressSanitizer takes none,
    # and its leak check, which needs /proc at the exit, fails the run.
    # The program never reads that file; nothing it does read is there.
    script = ('mount -t tmpfs noproc /proc && mkdir /proc/self && '
              'printf "ASAN_OPTIONS=detect_leaks=0\\0" >/proc/self/environ '
              '&& exec "$@"')
    # The shell's own lookup is not used: the program is started by exec
    # with the file and argument 0 given.
    prefix = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
              script, "sh"]
    if executable is not None:
        prefix += ["python3", "-c",
                   "import os, sys; os.execv(sys.argv[1], sys.argv[2:])",
                   executable]
    return subprocess.run(prefix + command, cwd=cwd, input=b"\n",
                          capture_output=True, env=env)


def main():
    options = parse_options(__doc__, "program", "recording", "work")
    checks = Checks()
    work = os.path.abspath(os.path.join(options.work, "own_place"))
    loader = interpreter(options.program)
    checks.expect(loader is not None,
                  "%s names no loader: the loader's row cannot run"
                  % options.program)
    with open(options.program, "rb") as f:
        program_bytes = f.read()

    rows = [("through a link in another folder", "link")]
    if loader is not None:
        rows.append(("by the loader %s" % loader, "loader"))
    rows.append(("from a memory file", "memfd"))
    for label, how in rows:
        bin_dir, program, named = fresh_work(work, options)
        # Where the system names something other than the program: a trace
        # there is a fault, and one that was not there before is taken away.
        elsewhere = {
            "link": os.path.join(work, "link", "SpliceTrace.txt"),
            "loader": loader and os.path.join(os.path.dirname(
                os.path.realpath(loader)), "SpliceTrace.txt"),
            "memfd": "/SpliceTrace.txt"}[how]
        was_there = os.path.exists(elsewhere)
        if how == "link":
            os.makedirs(os.path.join(work, "link"))
            os.symlink(program, os.path.join(work, "link", "logweld"))
            result = run([os.path.join(work, "link", "logweld"), named], work)
        elif how == "loader":
            result = run([loader, program, named], work)
        else:
            memory = os.memfd_create("logweld", 0)
            os.write(memory, program_bytes)
            # Argument 0 the program's path, as a shell gives it; the file
            # run is the memory file.
            result = run([program, named], work,
                         executable="/proc/self/fd/%d" % memory,
                         pass_fds=(memory,))
            os.close(memory)
        trace = os.path.join(bin_dir, "SpliceTrace.txt")
        checks.expect(result.returncode == 0,
                      "%s: exit %d: %s" % (label, result.returncode,
                                           result.stderr.decode()[-300:]))
        checks.expect(os.path.isfile(os.path.join(work, "rec",
                                                  "Playfile.log")),
                      "%s: no Playfile.log" % label)
        checks.expect(os.path.isfile(trace) and
                      open(trace, "rb").read().replace(b"\r", b"") ==
                      result.stderr.replace(b"\r", b""),
                      "%s: no trace in bin/ holding what the run showed"
                      % label)
        if not was_there and os.path.exists(elsewhere):
            checks.expect(False, "%s: a trace at %s" % (label, elsewhere))
            os.remove(elsewhere)
        print("%s: %s" % (label, "checked"))

    # Without /proc: argument 0 as the shell gave it is all there is.
    bare_rows = [("through PATH", "path"), ("by a relative path", "relative"),
                 ("by an absolute path", "absolute"),
                 ("through a link in another folder", "link"),
                 ("by a name PATH does not lead to", "unknown")]
    for label, how in bare_rows:
        label = "without /proc, " + label
        bin_dir, program, named = fresh_work(work, options)
        os.makedirs(os.path.join(work, "link"))
        os.symlink(program, os.path.join(work, "link", "logweld"))
        path = os.environ.get("PATH", "/usr/bin:/bin")
        if how == "path":
            result = run_without_proc(["env", "logweld", named], work,
                                      path=bin_dir + ":" + path)
        elif how == "relative":
            result = run_without_proc([os.path.join("bin", "logweld"), named],
                                      work)
        elif how == "absolute":
            result = run_without_proc([program, named], work)
        elif how == "link":
            result = run_without_proc(
                [os.path.join(work, "link", "logweld"), named], work)
        else:
            result = run_without_proc(["logweld-elsewhere", named], work,
                                      executable=program)
        checks.expect(result.returncode == 0,
                      "%s: exit %d: %s" % (label, result.returncode,
                                           result.stderr.decode()[-300:]))
        # A sanitized build's own warnings (no /proc/self/exe to read its
        # symbols by) are not the program's words.
        shown = re.sub(rb"(?m)^==\d+==WARNING: .*\n", b"",
                       result.stderr.replace(b"\r", b""))
        place = (os.path.join(work, "state", "logweld") if how == "unknown"
                 else bin_dir)
        trace = os.path.join(place, "SpliceTrace.txt")
        checks.expect(os.path.isfile(trace) and
                      open(trace, "rb").read().replace(b"\r", b"") == shown,
                      "%s: no trace in %s holding what the run showed"
                      % (label, os.path.relpath(place, work)))
        for stray in [os.path.join(work, "SpliceTrace.txt"),
                      os.path.join(work, "link", "SpliceTrace.txt"),
                      os.path.join(bin_dir, "SpliceTrace.txt")]:
            if stray != trace:
                checks.expect(not os.path.exists(stray),
                              "%s: a trace at %s" % (label,
                                                     os.path.relpath(stray,
                                                                     work)))
        print("%s: %s" % (label, "checked"))
    if checks.failures:
        print("own place: %d check(s) failed" % checks.failures)
        return 1
    print("own place: the trace beside the program file in every row")
    return 0


if __name__ == "__main__":
    sys.exit(main())
