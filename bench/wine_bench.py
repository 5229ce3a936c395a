#!/usr/bin/env python3
"""Measures the Windows build under Wine against a plain program doing the
work a join cannot do without (bench/plain_join_win32.cpp, built with the
same cross compiler): on a chain of 20,000 files of 100 lines, the two run
in turn, paired, and the median of the ratios of their wall times is shown.
Then the calls the program itself makes, per found file, as Wine's relay
trace shows them on a small tree, so that a call that creeps back in shows.
Prints figures; asserts nothing about them."""

import argparse
import collections
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

from run_bench import generate, last_record, print_per_file

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver64"


def wine_environment(prefix):
    environment = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all",
                       LANG="C.UTF-8")
    os.makedirs(prefix, exist_ok=True)
    # One wineserver for every run, so that none pays for starting it.
    subprocess.run([WINESERVER, "-p"], env=environment,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    subprocess.run([WINE, "wineboot", "--init"], env=environment,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return environment


def timed(command, cwd, environment, errors):
    """Wall time of one run, its error stream to the file `errors`."""
    start = time.monotonic()
    with open(errors, "wb") as stderr:
        done = subprocess.run(command, cwd=cwd, env=environment,
                              stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=stderr)
    elapsed = time.monotonic() - start
    if done.returncode != 0:
        sys.exit("failed (%d): %s; see %s" % (done.returncode,
                                              " ".join(command), errors))
    return elapsed


def paired(program, plain, directory, named, environment, runs):
    """The program and the plain program in turn; returns the median,
    smallest and largest ratio, and the median time of each."""
    play = os.path.join(directory, "Playfile.log")
    output = os.path.join(directory, "plain.out")
    errors = os.path.join(directory, "..", "stderr.txt")
    trace = "plain_trace.txt"  # beside the tree, as logweld's is beside it

    def ours():
        if os.path.exists(play):
            os.remove(play)
        return timed([WINE, program, named], directory, environment, errors)

    def theirs():
        if os.path.exists(output):
            os.remove(output)
        return timed([WINE, plain, "plain.out", os.path.join("..", trace)],
                     directory, environment, errors)

    ours()  # the first runs of each fill the caches
    theirs()
    ratios, our_times, plain_times = [], [], []
    for _ in range(runs):
        our_times.append(ours())
        plain_times.append(theirs())
        ratios.append(our_times[-1] / plain_times[-1])
    for name in (play, output):
        if os.path.exists(name):
            os.remove(name)
    return (statistics.median(ratios), min(ratios), max(ratios),
            statistics.median(our_times), statistics.median(plain_times))


def relay_calls(program, directory, named, environment, files):
    """The calls the program itself makes (those Wine's relay trace shows
    returning into the program's image), per found file."""
    play = os.path.join(directory, "Playfile.log")
    if os.path.exists(play):
        os.remove(play)
    relay = os.path.join(directory, "..", "relay.txt")
    traced = dict(environment, WINEDEBUG="+relay")
    with open(relay, "wb") as stderr:
        subprocess.run([WINE, program, named], cwd=directory, env=traced,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=stderr, check=True)
    os.remove(play)
    # The program's image is loaded at 0x140000000 (MinGW's default).
    call = re.compile(rb"Call ([\w]+)\.(\w+)\(.*\) ret=(14[0-9a-f]{7})$")
    counts = collections.Counter()
    with open(relay, "rb") as f:
        for line in f:
            found = call.search(line.rstrip())
            if found:
                counts[(found.group(1).decode(),
                        found.group(2).decode())] += 1
    os.remove(relay)
    return {key: count / files for key, count in counts.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", required=True, help="logweld.exe")
    parser.add_argument("--plain", required=True, help="plain_join.exe")
    parser.add_argument("--generator", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--prefix", required=True, help="the Wine prefix")
    parser.add_argument("--runs", type=int, default=5)
    options = parser.parse_args()
    if not os.access(WINE, os.X_OK):
        sys.exit("The Windows figures need Wine (%s): make deps" % WINE)
    program = os.path.abspath(options.program)
    plain = os.path.abspath(options.plain)
    environment = wine_environment(os.path.abspath(options.prefix))
    try:
        files, lines = 20000, 100
        directory = os.path.abspath(
            os.path.join(options.data, "%d-%d" % (files, lines)))
        generate(options.generator, directory, files, lines)
        named = last_record(directory)
        median, low, high, ours, theirs = paired(
            program, plain, directory, named, environment, options.runs)
        print("Windows build under Wine, %d files x %d lines: logweld.exe "
              "%.1f s, the plain program %.1f s: x%.2f (median of %d "
              "paired runs, %.2f to %.2f)" %
              (files, lines, ours, theirs, median, options.runs, low, high),
              flush=True)

        small = 200
        directory = os.path.abspath(
            os.path.join(options.data, "%d-%d" % (small, lines)))
        generate(options.generator, directory, small, lines)
        per_file = relay_calls(program, directory, last_record(directory),
                               environment, small)
        # Of the C library, only the calls that write to files.
        print_per_file(
            "Windows calls per found file (Wine's relay trace, %d files), "
            "those made at least once per ten files:" % small,
            {"%s.%s" % (module, function): count
             for (module, function), count in per_file.items()
             if module.upper() not in ("MSVCRT", "UCRTBASE") or
             function in ("fwrite", "fflush")})
        print("  and %.2f allocations (malloc) per found file" %
              per_file.get(("msvcrt", "malloc"), 0), flush=True)
    finally:
        subprocess.run([WINESERVER, "-k"], env=environment,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


if __name__ == "__main__":
    main()
