#!/usr/bin/env python3
"""Measures logweld on generated recordings against a baseline of standard
tools doing the unavoidable work: reading every record file once (wc -l),
and copying the chain's files once into one file (cat). Logweld forces its
result to the disk before it names it, so the baseline is also shown with
its copy synced. On a copy in memory (tmpfs) Logweld and the baseline run
in turn, and the median of their paired ratios is shown. With
--without-hash, a build that leaves out the hash of the record files is run
in turn with the real one, and the hash's share of the run is shown.
Prints figures; asserts nothing about them."""

import argparse
import glob
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def generate(generator, directory, files, lines):
    stamp = os.path.join(directory, ".complete")
    if os.path.exists(stamp):
        return
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory)
    print("generating %d files of %d lines in %s ..." %
          (files, lines, directory), flush=True)
    subprocess.run([generator, directory, str(files), str(lines)], check=True)
    open(stamp, "w").close()


def last_record(directory):
    """The name of the chain's last file, the one the join is given."""
    return os.path.basename(
        sorted(glob.glob(os.path.join(directory, "Record*.log")))[-1])


def print_per_file(heading, counts):
    """Prints `heading`, then the counts (a name's calls per found file)
    of those made at least once per ten files, most first."""
    print(heading)
    for name, count in sorted(counts.items(),
                              key=lambda item: (-item[1], item[0])):
        if count >= 0.1:
            print("  %6.2f  %s" % (count, name))


def run_timed(command, cwd, stdout=subprocess.DEVNULL):
    """Wall time and peak resident memory (KB) of one command. The memory
    is GNU time's figure where /usr/bin/time exists: a child's own maximum
    from wait4 also counts the Python image it was forked from."""
    gnu_time = shutil.which("time", path="/usr/bin")
    report = os.path.join(cwd, ".peak")
    if gnu_time:
        command = [gnu_time, "-f", "%M", "-o", report] + command
    start = time.monotonic()
    process = subprocess.Popen(command, cwd=cwd, stdin=subprocess.DEVNULL,
                               stdout=stdout, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: %s ..." % " ".join(command[:2]))
    peak = usage.ru_maxrss
    if gnu_time:
        with open(report) as f:
            peak = int(f.read().split()[-1])
        os.remove(report)
    return elapsed, peak


def over_files(command, files, list_dir):
    """The command run over every file of `files`, through xargs, as
    often as the system's limit on an argument list needs (100,000 files
    do not fit one)."""
    listing = os.path.join(list_dir, ".files")
    with open(listing, "wb") as f:
        f.write(b"\0".join(os.fsencode(name) for name in files))
    return ["xargs", "-0", "-a", listing] + command


def best_of(runs, work):
    return min(work() for _ in range(runs))


def cpu_run(command, cwd):
    """Wall time and CPU time (user + system) of one command."""
    start = time.monotonic()
    process = subprocess.Popen(command, cwd=cwd, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: %s" % command[0])
    return time.monotonic() - start, usage.ru_utime + usage.ru_stime


def hash_cost(program, without_hash, directory, named, runs=15):
    """The hash's share of a run: the program and the build without the
    hash run in turn on a copy of the recording in memory (tmpfs), so that
    the disk's write-back stays out of the figures. Returns the median of
    the paired wall-time ratios and the best CPU times of each side."""
    memory = tempfile.mkdtemp(dir="/dev/shm")
    try:
        copy = os.path.join(memory, "rec")
        shutil.copytree(directory, copy)
        play = os.path.join(copy, "Playfile.log")
        ratios = []
        cpu = {program: [], without_hash: []}
        for _ in range(runs):
            wall = {}
            for side in (program, without_hash):
                if os.path.exists(play):
                    os.remove(play)
                wall[side], used = cpu_run([side, named], copy)
                cpu[side].append(used)
            ratios.append(wall[program] / wall[without_hash])
        return (statistics.median(ratios), min(cpu[program]),
                min(cpu[without_hash]))
    finally:
        shutil.rmtree(memory, ignore_errors=True)


def paired_with_baseline(program, directory, named, record_files, runs=15):
    """Logweld against the plain baseline (wc -l over every record file, cat
    of them into one file), run in turn on a copy of the recording in
    memory (tmpfs). Returns the median, smallest and largest of the paired
    ratios of wall times."""
    memory = tempfile.mkdtemp(dir="/dev/shm")
    try:
        copy = os.path.join(memory, "rec")
        shutil.copytree(directory, copy)
        files = [os.path.join(copy, os.path.relpath(f, directory))
                 for f in record_files]
        play = os.path.join(copy, "Playfile.log")
        out = os.path.join(memory, "baseline.out")
        count = over_files(["wc", "-l"], files, memory)
        concatenate = over_files(["cat"], files, memory)
        ratios = []
        for _ in range(runs):
            if os.path.exists(play):
                os.remove(play)
            ours = cpu_run([program, named], copy)[0]
            plain = cpu_run(count, copy)[0]
            start = time.monotonic()
            with open(out, "wb") as f:
                subprocess.run(concatenate, stdout=f, check=True)
            plain += time.monotonic() - start
            os.remove(out)
            ratios.append(ours / plain)
        return statistics.median(ratios), min(ratios), max(ratios)
    finally:
        shutil.rmtree(memory, ignore_errors=True)


def calls_per_file(program, directory, named, files):
    """The system calls of one run (strace -c, every thread), per found
    file: those made at least once per ten files."""
    play = os.path.join(directory, "Playfile.log")
    if os.path.exists(play):
        os.remove(play)
    counts = os.path.join(directory, ".calls")
    subprocess.run(["strace", "-f", "-c", "-o", counts, program, named],
                   cwd=directory, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   check=True)
    os.remove(play)
    calls = {}
    with open(counts) as f:
        for line in f:
            fields = line.split()
            # % time, seconds, usecs/call, calls, [errors,] syscall
            if len(fields) >= 5 and fields[3].isdigit() and \
                    fields[-1] != "total":
                calls[fields[-1]] = int(fields[3]) / files
    os.remove(counts)
    return calls


def measure(program, directory, label, without_hash=None):
    record_files = sorted(glob.glob(os.path.join(directory, "Record*.log")) +
                          glob.glob(os.path.join(directory, "Logs*",
                                                 "Record*.log")))
    total = sum(os.path.getsize(f) for f in record_files)
    named = last_record(directory)
    play = os.path.join(directory, "Playfile.log")
    count = over_files(["wc", "-l"], record_files, directory)
    concatenate = over_files(["cat"], record_files, directory)
    # Warm the page cache so that every side reads from memory.
    subprocess.run(concatenate, stdout=subprocess.DEVNULL)

    def run_in(build):
        if os.path.exists(play):
            os.remove(play)
        return run_timed([build, named], directory)

    elapsed, peak = best_of(3, lambda: run_in(program))
    os.remove(play)

    copy = os.path.join(directory, "baseline.out")

    def baseline(durable):
        read_time, _ = run_timed(count, directory)
        with open(copy, "wb") as out:
            copy_time, _ = run_timed(concatenate, directory, stdout=out)
        sync_time = run_timed(["sync", copy], directory)[0] if durable else 0
        os.remove(copy)
        return read_time + copy_time + sync_time

    plain = best_of(3, lambda: baseline(False))
    durable = best_of(3, lambda: baseline(True))
    mb = total / 1e6
    print("%-28s %7.1f MB %5d files | logweld %6.3f s %6.0f MB/s peak %5.1f MB"
          " | baseline %6.3f s ratio %4.2f | with sync %6.3f s ratio %4.2f" %
          (label, mb, len(record_files), elapsed, mb / elapsed, peak / 1024,
           plain, elapsed / plain, durable, elapsed / durable), flush=True)
    if os.path.isdir("/dev/shm"):
        median, low, high = paired_with_baseline(
            program, directory, named, record_files)
        print("%-28s in memory against the baseline: x%4.2f (median of 15 "
              "paired runs, %4.2f to %4.2f)" % ("", median, low, high),
              flush=True)
    if without_hash and os.path.isdir("/dev/shm"):
        ratio, with_cpu, without_cpu = hash_cost(
            program, without_hash, directory, named)
        print("%-28s the hash, in memory: run time x%5.3f (median of 15 "
              "paired runs); CPU %5.3f s with, %5.3f s without (best)" %
              ("", ratio, with_cpu, without_cpu), flush=True)
    return elapsed, peak


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--generator", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--without-hash",
                        help="a build of the program without the hash")
    parser.add_argument("--large", action="store_true",
                        help="also a recording ten times larger (5 GB)")
    options = parser.parse_args()
    program = os.path.abspath(options.program)
    # The last two differ only in the number of files: how time and memory
    # grow with it.
    shapes = [("100 files x 15,000 lines", 100, 15000),
              ("100 files x 150,000 lines", 100, 150000),
              ("1,000 files x 1,000 lines", 1000, 1000),
              ("10,000 files x 1,000 lines", 10000, 1000),
              ("10,000 files x 100 lines", 10000, 100),
              ("100,000 files x 100 lines", 100000, 100)]
    if options.large:
        shapes.append(("100 files x 1,500,000 lines", 100, 1500000))
    figures = {}
    for label, files, lines in shapes:
        directory = os.path.abspath(
            os.path.join(options.data, "%d-%d" % (files, lines)))
        generate(options.generator, directory, files, lines)
        figures[(files, lines)] = measure(
            program, directory, label,
            os.path.abspath(options.without_hash)
            if options.without_hash else None)
    if shutil.which("strace"):
        files = 10000
        directory = os.path.abspath(os.path.join(options.data,
                                                 "%d-%d" % (files, 100)))
        print_per_file(
            "Linux system calls per found file (strace -c, %d files), "
            "those made at least once per ten files:" % files,
            calls_per_file(program, directory, last_record(directory), files))
    else:
        print("No system calls counted: strace is not installed.")
    (few_time, few_peak), (many_time, many_peak) = (
        figures[(10000, 100)], figures[(100000, 100)])
    print("10x the files (10,000 to 100,000 of 100 lines): time x%.1f, "
          "peak memory x%.1f (%.0f bytes a file more)" %
          (many_time / few_time, many_peak / few_peak,
           (many_peak - few_peak) * 1024 / 90000), flush=True)


if __name__ == "__main__":
    main()
