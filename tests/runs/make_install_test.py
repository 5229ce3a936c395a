#!/usr/bin/env python3
"""The Makefile as users of a Unix tool expect it.

- make install DESTDIR=... PREFIX=/usr/local puts what the .deb installs
  (CMake's install rules) but its lintian overrides, the program stripped,
  below DESTDIR/usr/local and nowhere else (the same paths without DESTDIR
  are not made); the installed program joins the example recording as the
  build's own program does;
- make uninstall with the same DESTDIR, PREFIX and build folder leaves no
  file it installed;
- make help names every target the Makefile declares phony.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys

PREFIX = "/usr/local"
INSTALLED = ["bin/logweld", "share/man/man1/logweld.1.gz",
             "share/doc/logweld/copyright", "share/doc/logweld/changelog.gz"]


def files_below(root):
    found = []
    for folder, _, names in os.walk(root):
        found += [os.path.relpath(os.path.join(folder, name), root)
                  for name in names]
    return sorted(found)


def make(source, *arguments):
    return subprocess.run(["make", "-C", source, "--no-print-directory"] +
                          list(arguments), capture_output=True, timeout=900)


def join(program, recording, work):
    """The example joined by `program` in a copy of its own: the result's
    bytes (None where there is none)."""
    rec = os.path.join(work, "rec")
    shutil.rmtree(rec, ignore_errors=True)
    shutil.copytree(recording, rec)
    env = dict(os.environ, HOME=work, XDG_STATE_HOME=os.path.join(work,
                                                                  "state"))
    subprocess.run([program, "Record005.log"], cwd=rec, input=b"\n",
                   capture_output=True, env=env, timeout=60)
    path = os.path.join(rec, "Playfile.log")
    return open(path, "rb").read() if os.path.exists(path) else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    for name in ("source", "program", "recording", "work"):
        parser.add_argument("--" + name, required=True)
    options = parser.parse_args()
    work = os.path.join(os.path.abspath(options.work), "make-install")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    dest = os.path.join(work, "dest")
    build = os.path.join(work, "build")
    failures = []
    outside = [os.path.join(PREFIX, path) for path in INSTALLED
               if not os.path.exists(os.path.join(PREFIX, path))]

    done = make(options.source, "install", "DESTDIR=" + dest,
                "PREFIX=" + PREFIX, "INSTALL_BUILD=" + build)
    if done.returncode != 0:
        failures.append("make install failed:\n" +
                        done.stderr.decode("utf-8", "replace")[-2000:])
    wanted = sorted(os.path.join(PREFIX.lstrip("/"), path)
                    for path in INSTALLED)
    if files_below(dest) != wanted:
        failures.append("installed %s, not %s" % (files_below(dest), wanted))
    made_outside = [path for path in outside if os.path.exists(path)]
    if made_outside:
        failures.append("written outside DESTDIR: %s" % made_outside)
    program = os.path.join(dest, PREFIX.lstrip("/"), "bin", "logweld")
    if os.path.exists(program):
        described = subprocess.run(["file", "-b", program],
                                   capture_output=True).stdout
        if b"not stripped" in described:
            failures.append("the installed program is not stripped")
        reference = join(options.program, options.recording, work)
        installed = join(program, options.recording, work)
        if reference is None or installed != reference:
            failures.append("the installed program's join differs from the "
                            "build's")
        # Run from outside the folder it was made for, it wrote its trace
        # beside itself: not something make install installed.
        trace = os.path.join(os.path.dirname(program), "SpliceTrace.txt")
        if os.path.exists(trace):
            os.remove(trace)

    done = make(options.source, "uninstall", "DESTDIR=" + dest,
                "PREFIX=" + PREFIX, "INSTALL_BUILD=" + build)
    if done.returncode != 0:
        failures.append("make uninstall failed:\n" +
                        done.stderr.decode("utf-8", "replace"))
    if files_below(dest):
        failures.append("left after make uninstall: %s" % files_below(dest))

    with open(os.path.join(options.source, "Makefile")) as f:
        makefile = f.read()
    phony = re.search(r"^\.PHONY:((?:.*\\\n)*.*)$", makefile, re.M)
    targets = phony.group(1).replace("\\\n", " ").split() if phony else []
    listed = make(options.source, "help").stdout.decode()
    missing = [target for target in targets
               if not re.search(r"^  make %s " % re.escape(target), listed,
                                re.M)]
    if not targets or missing:
        failures.append("make help does not name: %s" % (missing or "any"))

    for failure in failures:
        print("FAILED: " + failure)
    if not failures:
        print("make install: %d files below DESTDIR only, the same join; "
              "make uninstall: none left; make help: %d targets" %
              (len(INSTALLED), len(targets)))
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
