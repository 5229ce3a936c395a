#!/usr/bin/env python3
"""Windows: the installers, under Wine, as users take them.

For each package, the one for the whole machine (Program Files, HKLM) and
the one for the user alone (%LOCALAPPDATA%\\Programs, HKCU):
- an older version's package (made here with tools/make_msi.sh from the
  same program, as version 0.9) is installed, then the package under test:
  the older one is replaced (its product is no longer registered), and the
  folder holds logweld.exe (with its icon), README.txt and LICENSE.txt;
- the verb "Join recording with Logweld" is registered on .log files whose
  name starts with Record, for one selected file at a time
  (MultiSelectModel Single), with the program's icon; its command, read
  back from the registry, run on a copy of the example recording from
  another folder, joins it byte for byte as the reference join, with the
  trace in %LOCALAPPDATA%\\Logweld\\SpliceTrace.txt and nothing beside the
  program;
- Add/Remove Programs has where it is, its comments and its README as
  help (the package names its icon, ARPPRODUCTICON: Wine writes no
  DisplayIcon; and Wine writes a per-user product's entry under HKLM, not
  HKCU);
- msiexec /x removes it: no file in its folder, no key of the verb, no
  note of where it was, the product no longer registered.
And, for the whole machine: installed into a folder the user chose
(INSTALLDIR=C:\\Tools\\Logweld), the program knows itself installed: its
trace goes to %LOCALAPPDATA%\\Logweld, never beside it, also when it is
started through another name of its folder (a drive letter mapped onto
C:\\Tools: folders are compared by what they are); and a rebuilt
package of the same version (another build time, a program that differs)
replaces the installed one: the program installed is the rebuilt one, and
only the rebuilt product is registered.
"""

import argparse
import ntpath
import os
import shutil
import subprocess
import sys

VERB = r"Software\Classes\SystemFileAssociations\.log\shell\Logweld.Join"
UNINSTALL = r"Software\Microsoft\Windows\CurrentVersion\Uninstall"
PLACE = r"Software\Logweld"
# The program's icon, as the resource compiler packs it (a group of icons).
ICON_GROUP = b"\x00\x00\x01\x00"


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
            if len(parts) == 2 and parts[1] == "REG_SZ":
                return ""
        return None


def msi_table(msi, table):
    return subprocess.run(["msiinfo", "export", msi, table],
                          capture_output=True, check=True).stdout.decode()


def product_code(msi):
    for line in msi_table(msi, "Property").splitlines():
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


class Check:
    """One run of checks: what failed, said as it fails."""

    def __init__(self, options):
        self.options = options
        self.wine = Wine(options.wine)
        self.work = os.path.join(os.path.abspath(options.work), "msi")
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        self.failures = []
        self.local = self.wine.unix_path(
            self.wine.text("cmd", "/c", "echo %LOCALAPPDATA%"))
        self.trace = os.path.join(self.local, "Logweld", "SpliceTrace.txt")
        with open(options.reference, "rb") as f:
            self.reference = f.read()

    def expect(self, condition, message):
        if not condition:
            self.failures.append(message)
            print("FAILED: " + message)
        return condition

    def make_msi(self, output, version, scope, program, epoch=None):
        package = os.path.join(os.path.dirname(self.options.msi), "package")
        env = dict(os.environ)
        if epoch is not None:
            env["SOURCE_DATE_EPOCH"] = str(epoch)
        subprocess.run([self.options.make_msi, output, version, scope,
                        program, os.path.join(package, "README.txt"),
                        os.path.join(package, "LICENSE.txt")], check=True,
                       env=env)

    def entry(self, root, code):
        """The product's Add/Remove Programs key: under `root`, or under
        HKLM, where Wine writes even a product installed for the user
        alone; None where it is in neither."""
        for where in dict.fromkeys((root, "HKLM")):
            key = "%s\\%s\\%s" % (where, UNINSTALL, code)
            if self.wine.registry_value(key, "DisplayVersion") is not None:
                return key
        return None

    def registered(self, root, code):
        return self.entry(root, code) is not None

    def join_through_verb(self, root, label):
        """Runs the verb's command on a fresh copy of the example from
        another folder; returns the folder the command's program is in."""
        command = self.wine.registry_value(root + "\\" + VERB + r"\command")
        if not self.expect(command is not None and command.endswith(' "%1"'),
                           "%s: the verb's command is %r" % (label, command)):
            return None
        return self.join_as(split_command(command), label)

    def join_as(self, argv, label):
        """Runs `argv`, whose "%1" is the named file, on a fresh copy of the
        example from another folder; returns the folder its program is
        in."""
        if os.path.exists(self.trace):
            os.remove(self.trace)
        rec = os.path.join(self.work, "rec")
        shutil.rmtree(rec, ignore_errors=True)
        shutil.copytree(self.options.recording, rec)
        named = self.wine.windows_path(os.path.join(rec, "Record005.log"))
        argv = [word.replace("%1", named) for word in argv]
        # From another folder, as Explorer starts it; Enter ends it.
        ran = self.wine.run(*argv, cwd=self.work, stdin=b"\n")
        play = os.path.join(rec, "Playfile.log")
        joined = open(play, "rb").read() if os.path.exists(play) else None
        self.expect(joined == self.reference,
                    "%s: the verb's command (exit %d) did not join the "
                    "example as the reference:\n%s" %
                    (label, ran.returncode,
                     ran.stderr.decode("utf-8", "replace")))
        written = (open(self.trace, "rb").read()
                   if os.path.exists(self.trace) else b"")
        self.expect(b"Press ENTER" in written,
                    "%s: no trace of the run in %%LOCALAPPDATA%%\\Logweld"
                    % label)
        folder = self.wine.unix_path(ntpath.dirname(argv[0]))
        self.expect(not os.path.exists(os.path.join(folder,
                                                    "SpliceTrace.txt")),
                    "%s: a trace beside the installed program" % label)
        return folder

    def scope(self, msi, scope, root, folder):
        """The package `msi` for `scope`, which installs into `folder` and
        registers under `root`."""
        label = scope
        older = os.path.join(self.work, "logweld-0.9-%s.msi" % scope)
        self.make_msi(older, "0.9", scope, self.options.program)
        code, older_code = product_code(msi), product_code(older)
        # A run that stopped half way may have left either installed, and
        # what it wrote there.
        for package in (msi, older):
            self.wine.run("msiexec", "/x", package, "/qn")
        shutil.rmtree(folder, ignore_errors=True)

        installed = self.wine.run("msiexec", "/i", older, "/qn")
        self.expect(installed.returncode == 0 and
                    self.registered(root, older_code),
                    "%s: the older package did not install" % label)
        done = self.wine.run("msiexec", "/i", msi, "/qn")
        self.expect(done.returncode == 0,
                    "%s: msiexec /i failed: %d" % (label, done.returncode))
        self.expect(not self.registered(root, older_code),
                    "%s: the older version is still installed beside the "
                    "new one" % label)
        self.expect(self.registered(root, code),
                    "%s: the product is not registered" % label)

        listed = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
        self.expect(listed == ["LICENSE.txt", "README.txt", "logweld.exe"],
                    "%s: %s holds %s" % (label, folder, listed))
        program = os.path.join(folder, "logweld.exe")
        if os.path.exists(program):
            with open(program, "rb") as f:
                self.expect(ICON_GROUP in f.read(),
                            "%s: the program has no icon" % label)

        verb = root + "\\" + VERB
        for name, wanted in ((None, "Join recording with Logweld"),
                             ("AppliesTo", 'System.FileName:~<"Record"'),
                             ("MultiSelectModel", "Single")):
            value = self.wine.registry_value(verb, name)
            self.expect(value == wanted, "%s: the verb's %s is %r" %
                        (label, name or "label", value))
        icon = self.wine.registry_value(verb, "Icon")
        self.expect(icon is not None and icon.endswith("\\logweld.exe"),
                    "%s: the verb's icon is %r" % (label, icon))

        entry = self.entry(root, code) or "%s\\%s\\%s" % (root, UNINSTALL,
                                                          code)
        location = self.wine.registry_value(entry, "InstallLocation")
        self.expect(location is not None and
                    os.path.normpath(self.wine.unix_path(location)) ==
                    os.path.normpath(folder),
                    "%s: Add/Remove Programs has InstallLocation %r" %
                    (label, location))
        for name in ("HelpLink", "URLInfoAbout"):
            link = self.wine.registry_value(entry, name)
            self.expect(link is not None and link.endswith("\\README.txt"),
                        "%s: Add/Remove Programs has %s %r" %
                        (label, name, link))
        comments = self.wine.registry_value(entry, "Comments")
        self.expect(bool(comments) and "Playfile.log" in comments,
                    "%s: Add/Remove Programs has Comments %r" %
                    (label, comments))
        self.expect("ARPPRODUCTICON\tlogweld.exe" in msi_table(msi,
                                                               "Property"),
                    "%s: the package names no icon for Add/Remove Programs"
                    % label)

        self.join_through_verb(root, label)

        done = self.wine.run("msiexec", "/x", msi, "/qn")
        self.expect(done.returncode == 0,
                    "%s: msiexec /x failed: %d" % (label, done.returncode))
        left = os.listdir(folder) if os.path.isdir(folder) else []
        self.expect(not left, "%s: left in %s: %s" % (label, folder, left))
        self.expect(self.wine.run("reg", "query", verb).returncode != 0,
                    "%s: the verb's key is still there" % label)
        self.expect(self.wine.registry_value(root + "\\" + PLACE,
                                             "InstallDir") is None,
                    "%s: the note of where it was is still there" % label)
        self.expect(not self.registered(root, code),
                    "%s: the product is still registered" % label)

    def chosen_folder(self, msi):
        """The machine's package installed into a folder the user chose."""
        label = "a folder of the user's choice"
        chosen = "C:\\Tools\\Logweld"
        done = self.wine.run("msiexec", "/i", msi, "/qn",
                             "INSTALLDIR=" + chosen + "\\")
        self.expect(done.returncode == 0,
                    "%s: msiexec /i failed: %d" % (label, done.returncode))
        folder = self.join_through_verb("HKLM", label)
        self.expect(folder is not None and
                    os.path.normpath(folder) ==
                    os.path.normpath(self.wine.unix_path(chosen)),
                    "%s: the verb runs the program in %s" % (label, folder))
        # The same folder by another name: a drive letter mapped onto its
        # parent. Still installed: the trace in the user's folder, nothing
        # beside the program.
        devices = os.path.join(os.environ.get("WINEPREFIX", ""), "dosdevices")
        letter = next(d for d in "yxwvu"
                      if not os.path.lexists(os.path.join(devices, d + ":")))
        mapped = os.path.join(devices, letter + ":")
        os.symlink(self.wine.unix_path("C:\\Tools"), mapped)
        try:
            self.join_as([letter.upper() + ":\\Logweld\\logweld.exe", "%1"],
                         label + ", through " + letter.upper() + ":")
        finally:
            os.remove(mapped)
        self.wine.run("msiexec", "/x", msi, "/qn")
        # Wine's msiexec leaves the installed files of a chosen folder
        # behind; the program's own are what this checks.
        shutil.rmtree(self.wine.unix_path(chosen), ignore_errors=True)

    def rebuild(self, msi):
        """A rebuilt package of the same version replaces the installed
        one: another build time, and a program that differs in one
        letter of its version resource."""
        label = "a rebuilt package of the same version"
        version = None
        for line in msi_table(msi, "Property").splitlines():
            if line.startswith("ProductVersion\t"):
                version = line.split("\t")[1].strip()
        program = os.path.join(self.work, "rebuilt", "logweld.exe")
        os.makedirs(os.path.dirname(program))
        with open(self.options.program, "rb") as f:
            data = f.read()
        mark = "Logweld developers".encode("utf-16-le")
        rebuilt_mark = "Logweld Developers".encode("utf-16-le")
        if not self.expect(mark in data, "%s: no company name to change in "
                           "the program" % label):
            return
        with open(program, "wb") as f:
            f.write(data.replace(mark, rebuilt_mark))
        rebuilt = os.path.join(self.work, "rebuilt.msi")
        self.make_msi(rebuilt, version, "perMachine", program,
                      epoch=1700000000)
        first, second = product_code(msi), product_code(rebuilt)
        self.expect(first != second,
                    "%s: the same product code as the first" % label)
        self.wine.run("msiexec", "/i", msi, "/qn")
        done = self.wine.run("msiexec", "/i", rebuilt, "/qn")
        self.expect(done.returncode == 0,
                    "%s: msiexec /i failed: %d" % (label, done.returncode))
        installed = os.path.join(self.wine.unix_path(
            self.wine.text("cmd", "/c", "echo %ProgramFiles%")), "Logweld",
            "logweld.exe")
        data = open(installed, "rb").read() if os.path.exists(installed) \
            else b""
        self.expect(rebuilt_mark in data,
                    "%s: the program installed is not the rebuilt one" %
                    label)
        self.expect(not self.registered("HKLM", first) and
                    self.registered("HKLM", second),
                    "%s: registered: first %r, rebuilt %r" %
                    (label, self.registered("HKLM", first),
                     self.registered("HKLM", second)))
        for package in (rebuilt, msi):
            self.wine.run("msiexec", "/x", package, "/qn")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    for name in ("msi", "make-msi", "program", "recording", "reference",
                 "work", "wine"):
        parser.add_argument("--" + name, required=True)
    options = parser.parse_args()
    user_msi = options.msi[:-len(".msi")] + "-user.msi"
    for msi in (options.msi, user_msi):
        if not os.path.exists(msi):
            print("FAILED: no installer at %s (msitools and faketime are "
                  "needed: make deps as root)" % msi)
            return 1
    check = Check(options)
    wine = check.wine
    program_files = wine.unix_path(wine.text("cmd", "/c",
                                             "echo %ProgramFiles%"))
    check.scope(options.msi, "perMachine", "HKLM",
                os.path.join(program_files, "Logweld"))
    check.scope(user_msi, "perUser", "HKCU",
                os.path.join(check.local, "Programs", "Logweld"))
    check.chosen_folder(options.msi)
    check.rebuild(options.msi)
    if not check.failures:
        print("installers: for the machine and for the user, each replaces "
              "0.9, installs with its verb (one file at a time) and "
              "Add/Remove entry, joins the example through the verb with "
              "the trace in %LOCALAPPDATA%, and uninstalls leaving nothing; "
              "a chosen folder counts as installed; a rebuild of the same "
              "version replaces the installed one")
        shutil.rmtree(check.work, ignore_errors=True)
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
