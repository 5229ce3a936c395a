#!/usr/bin/env python3
"""Windows: the installer, under Wine, as a user takes it.

- An older version's package (made here with tools/make_msi.sh from the
  same program, as version 0.9) is installed, then the package under test:
  the older one is replaced (its product is no longer registered), and
  Program Files\\Logweld holds logweld.exe, README.txt and LICENSE.txt;
- the verb "Join recording with Logweld" is registered on .log files whose
  name starts with Record; its command, read back from the registry, run on
  a copy of the example recording from another folder, joins it byte for
  byte as the reference join, with the trace in
  %LOCALAPPDATA%\\Logweld\\SpliceTrace.txt and nothing beside the program;
- msiexec /x removes it: no file in Program Files\\Logweld, no key of the
  verb, the product no longer registered.
"""

import argparse
import os
import shutil
import subprocess
import sys

VERB = r"HKLM\Software\Classes\SystemFileAssociations\.log\shell\Logweld.Join"
UNINSTALL = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"


class Wine:
    def __init__(self, wine):
        self.wine = wine

    def run(self, *command, cwd=None, stdin=b""):
        return subprocess.run([self.wine] + list(command), cwd=cwd,
                              input=stdin, capture_output=True, timeout=300)

    def text(self, *command):
        out = self.run(*command).stdout
        return out.decode("utf-8", "replace").replace("\r", "").strip()

    def unix_path(self, windows):
        return self.text("winepath", "-u", windows)

    def windows_path(self, unix):
        return self.text("winepath", "-w", unix)

    def registry_value(self, key, name=None):
        """The value (REG_SZ) of a key's named or default value; None
        where the key or the value is not there."""
        done = self.run("reg", "query", key, *(["/v", name] if name else
                                                ["/ve"]))
        if done.returncode != 0:
            return None
        for line in done.stdout.decode("utf-8", "replace").splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) == 3 and parts[1] == "REG_SZ":
                return parts[2]
        return None


def product_code(msi):
    table = subprocess.run(["msiinfo", "export", msi, "Property"],
                           capture_output=True, check=True).stdout.decode()
    for line in table.splitlines():
        if line.startswith("ProductCode\t"):
            return line.split("\t")[1].strip()
    raise RuntimeError("no ProductCode in " + msi)


def split_command(command):
    """A Windows command line as its program gets it: double quotes group."""
    words, word, quoted, started = [], "", False, False
    for c in command:
        if c == '"':
            quoted, started = not quoted, True
        elif c == " " and not quoted:
            if started:
                words.append(word)
            word, started = "", False
        else:
            word, started = word + c, True
    if started:
        words.append(word)
    return words


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    for name in ("msi", "make-msi", "program", "recording", "reference",
                 "work", "wine"):
        parser.add_argument("--" + name, required=True)
    options = parser.parse_args()
    wine = Wine(options.wine)
    work = os.path.join(os.path.abspath(options.work), "msi")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    failures = []

    def expect(condition, message):
        if not condition:
            failures.append(message)
            print("FAILED: " + message)
        return condition

    if not os.path.exists(options.msi):
        expect(False, "no installer at %s (msitools and faketime are "
               "needed: make deps as root)" % options.msi)
        return 1
    older = os.path.join(work, "logweld-0.9-windows-x64.msi")
    older_code = "00000000-0000-4000-8000-000000000009"
    subprocess.run([options.make_msi, older, "0.9", older_code,
                    options.program, os.path.join(
                        os.path.dirname(options.msi), "package", "README.txt"),
                    os.path.join(os.path.dirname(options.msi), "package",
                                 "LICENSE.txt")], check=True)
    code = product_code(options.msi)
    program_files = wine.unix_path(wine.text("cmd", "/c",
                                             "echo %ProgramFiles%"))
    folder = os.path.join(program_files, "Logweld")
    # A run that stopped half way may have left either installed, and what
    # it wrote there.
    for msi in (options.msi, older):
        wine.run("msiexec", "/x", msi, "/qn")
    shutil.rmtree(folder, ignore_errors=True)

    installed = wine.run("msiexec", "/i", older, "/qn").returncode == 0
    expect(installed and wine.registry_value(UNINSTALL + "\\{%s}" %
                                             older_code, "DisplayVersion"),
           "the older package did not install")
    done = wine.run("msiexec", "/i", options.msi, "/qn")
    expect(done.returncode == 0, "msiexec /i failed: %d" % done.returncode)
    expect(wine.registry_value(UNINSTALL + "\\{%s}" % older_code,
                               "DisplayVersion") is None,
           "the older version is still installed beside the new one")
    expect(wine.registry_value(UNINSTALL + "\\" + code, "DisplayVersion")
           is not None, "the product is not registered")

    listed = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
    expect(listed == ["LICENSE.txt", "README.txt", "logweld.exe"],
           "Program Files\\Logweld holds %s" % listed)

    label = wine.registry_value(VERB)
    expect(label == "Join recording with Logweld", "the verb is %r" % label)
    applies = wine.registry_value(VERB, "AppliesTo")
    expect(applies == 'System.FileName:~<"Record"',
           "the verb applies to %r" % applies)
    command = wine.registry_value(VERB + r"\command")
    expect(command is not None and command.endswith(' "%1"'),
           "the verb's command is %r" % command)

    local = wine.unix_path(wine.text("cmd", "/c", "echo %LOCALAPPDATA%"))
    trace = os.path.join(local, "Logweld", "SpliceTrace.txt")
    if os.path.exists(trace):
        os.remove(trace)
    rec = os.path.join(work, "rec")
    shutil.copytree(options.recording, rec)
    if command:
        named = wine.windows_path(os.path.join(rec, "Record005.log"))
        argv = split_command(command.replace("%1", named))
        # From another folder, as Explorer starts it; Enter ends it.
        ran = wine.run(*argv, cwd=work, stdin=b"\n")
        play = os.path.join(rec, "Playfile.log")
        joined = open(play, "rb").read() if os.path.exists(play) else None
        with open(options.reference, "rb") as f:
            expect(joined == f.read(),
                   "the verb's command (exit %d) did not join the example "
                   "as the reference:\n%s" % (ran.returncode,
                                             ran.stderr.decode("utf-8",
                                                               "replace")))
        written = open(trace, "rb").read() if os.path.exists(trace) else b""
        expect(b"Press ENTER" in written,
               "no trace of the run in %LOCALAPPDATA%\\Logweld")
        expect(not os.path.exists(os.path.join(folder, "SpliceTrace.txt")),
               "a trace beside the installed program")

    done = wine.run("msiexec", "/x", options.msi, "/qn")
    expect(done.returncode == 0, "msiexec /x failed: %d" % done.returncode)
    left = os.listdir(folder) if os.path.isdir(folder) else []
    expect(not left, "left in Program Files\\Logweld: %s" % left)
    expect(wine.run("reg", "query", VERB).returncode != 0,
           "the verb's key is still there")
    expect(wine.registry_value(UNINSTALL + "\\" + code, "DisplayVersion")
           is None, "the product is still registered")

    if not failures:
        print("installer: replaces 0.9, installs, the verb joins the example "
              "as the reference with the trace in %LOCALAPPDATA%, and "
              "uninstalls leaving nothing")
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
