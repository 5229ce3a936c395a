#!/usr/bin/env python3
"""Power cuts on real Linux kernels: every write the kernel makes of a run,
logged at the block device, replayed state by state and checked.

For each kernel (Debian 12's default, and its 6.12 package) and each file
system the kernel has, a test machine (QEMU; KVM where it works, else
software emulation) runs the program on a disk under the device-mapper
target log-writes, which logs every block write with its flush flags, in
four scenarios, each on a disk of its own:

  example  the bundled example joined
  large    a chain of record files whose join fills the write-behind
           buffers three times over
  killed   the large chain's run killed (SIGKILL) while it writes, by the
           preloaded tests/doubles/system_quirks.cpp once it has written 3 MB (the
           same point in every run, before the output is named)
  failed   the large chain's run on a disk too full for the join: it fails
           once its output exists

Then, from the logs, every state a power cut may leave is played onto a
fresh copy of the disk in a second machine: the state after each logged
write from the recording's own sync on (writes reach the disk in the order
they were logged), and, after each flush, sampled subsets of the writes
logged since (a disk's volatile cache may keep any of them; the seed is
printed). Each state is mounted read-only and checked:

  - Playfile.log absent or byte for byte the join; the record files as
    they were;
  - from the mark set after a run that exited 0, Playfile.log whole;
  - after the killed and the failed runs, no Playfile.log in any state;
  - no temporary output file in any state where the kernel can make the
    output unnamed (O_TMPFILE: ext4, xfs, btrfs, f2fs);
  - the file system's own check (run without changing anything) clean.

The log's own fidelity is checked too: all of it played onto the fresh
disk gives the disk the machine left, byte for byte.

Prints "N passed, N failed" per kernel and file system, then in all; a
failed state is named with the command that checks it alone (--only).
Kernels and their modules are Debian's packages, unpacked into the work
folder and kept there; nothing is installed as the host's kernel.
"""

import argparse
import filecmp
import os
import random
import re
import shutil
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))

# Debian's packages whose kernels are tested: each a meta-package naming
# the current kernel package of that line, resolved by apt-cache.
KERNELS = [("6.1", "linux-image-amd64"), ("6.12", "linux-image-6.12-amd64")]

FILE_SYSTEMS = ["ext4", "xfs", "btrfs", "f2fs", "vfat", "exfat", "ntfs3"]
# Where the kernel can make a file unnamed and name it later (O_TMPFILE):
# there no state may hold a temporary output file.
UNNAMED_OUTPUT = {"ext4", "xfs", "btrfs", "f2fs"}
# Each file system's maker, on the host, and the tools the machine needs.
MAKE_FS = {
    "ext4": ["mkfs.ext4", "-q", "-F"],
    "xfs": ["mkfs.xfs", "-q", "-f"],
    "btrfs": ["mkfs.btrfs", "-q", "-f"],
    "f2fs": ["mkfs.f2fs", "-q", "-f"],
    "vfat": ["mkfs.fat", "-F", "32"],
    "exfat": ["mkfs.exfat"],
    "ntfs3": ["mkntfs", "-q", "-Q", "-F"],
}
# What a file system's own check may say of a state and still pass it:
# what a power cut leaves on every disk of that kind whatever the program
# did. FAT and exFAT: the dirty flag, in the boot sector and so unlike its backup;
# the two FATs caught between their updates; clusters allocated and not
# yet in any file; the free count, a hint; and a temporary output file
# whose entry was written before its clusters' chain (or after it), which
# the kernel orders as it will. Never a cross-link, and never a complaint
# about Playfile.log or a record file: a file's complaints follow its name,
# which must itself be on the list. Every other line of a failed check
# fails the state.
BENIGN_CHECK_LINES = {
    "vfat": [
        r"^fsck\.fat [0-9.]+ \(.*\)$",
        r"^Cannot initialize conversion from .*: Invalid argument$",
        r"^Using internal CP850 conversion table$",
        r"^FATs differ but appear to be intact\.$",
        r"^  Using first FAT\.$",
        r"^/Playfile\.log\.[0-9]+-[0-9]+\.tmp$",
        r"^  Truncating file to [0-9]+ bytes\.$",
        r"^  File size is [0-9]+ bytes, cluster chain length is [0-9]+ bytes\.$",
        r"^  Contains a free cluster \([0-9]+\)\. Assuming EOF\.$",
        r"^There are differences between boot sector and its backup\.$",
        r"^This is mostly harmless\. Differences: \(offset:original/backup\)$",
        r"^  65:0[01]/0[01]$",
        r"^  Not automatically fixing this\.$",
        r"^Reclaimed [0-9]+ unused clusters? \([0-9]+ bytes\)\.$",
        r"^Dirty bit is set\. Fs was not properly unmounted and some data may "
        r"be corrupt\.$",
        r"^ Automatically removing dirty bit\.$",
        r"^Free cluster summary wrong \([0-9]+ vs\. really [0-9]+\)$",
        r"^  Auto-correcting\.$",
        r"^Leaving filesystem unchanged\.$",
        r"^/dev/mapper/snap: [0-9]+ files, [0-9]+/[0-9]+ clusters$",
        r"^$",
    ],
    # exFAT: the same temporary file, in its check's words.
    "exfat": [
        r"^exfatprogs version : [0-9.]+$",
        r"^ERROR: /Playfile\.log\.[0-9]+-[0-9]+\.tmp: cluster 0x[0-9a-f]+ is "
        r"marked as free at 0x[0-9a-f]+\. Truncate \(y/N\)\? n$",
        r"^/dev/mapper/snap: corrupted\. directories [0-9]+, files [0-9]+$",
        r"^/dev/mapper/snap: files corrupted [0-9]+, files fixed 0$",
        r"^$",
    ],
    # NTFS (ntfsfix, Debian's only check of it): the volume's own record
    # (3, $Volume, whose dirty flag a mount sets) unlike its mirror, and
    # what ntfsfix says it would do about that; any other record is not.
    "ntfs3": [
        r"^Mounting volume\.\.\. \$MFTMirr does not match \$MFT \(record 3\)\.$",
        r"^\$MFTMirr does not match \$MFT \(record 3\)\.$",
        r"^FAILED$",
        r"^Attempting to correct errors\.\.\. ?$",
        r"^Processing \$MFT and \$MFTMirr\.\.\.$",
        r"^Reading \$MFT\.\.\. OK$",
        r"^Reading \$MFTMirr\.\.\. OK$",
        r"^Comparing \$MFTMirr to \$MFT\.\.\. FAILED$",
        r"^Correcting differences in \$MFTMirr record 3\.\.\.OK$",
        r"^Processing of \$MFT and \$MFTMirr completed successfully\.$",
        r"^Setting required flags on partition\.\.\. OK$",
        r"^Going to empty the journal \(\$LogFile\)\.\.\. OK$",
        r"^Remount failed: Input/output error$",
        r"^$",
    ],
}
GUEST_TOOLS = ["dmsetup", "e2fsck", "xfs_repair", "btrfs", "fsck.f2fs",
               "fsck.fat", "fsck.exfat", "ntfsfix"]
# The kernel's modules the machine loads, in this order (with what each
# needs first, from modules.dep); those built into a kernel are skipped.
MODULES = ["virtio_pci", "virtio_blk", "9pnet_virtio", "9p", "dm-mod",
           "dm-log-writes", "dm-snapshot", "brd", "crc32c_generic",
           "crc32_generic",
           "ext4", "xfs", "btrfs", "f2fs", "vfat", "nls_cp437", "nls_utf8",
           "nls_iso8859-1", "exfat", "ntfs3"]
# The RAM disk that holds a state's changes while it is checked.
MODULE_PARAMETERS = {"brd": "rd_nr=1 rd_size=1048576"}

DISK_BYTES = 320 << 20  # xfs's smallest
LOG_BYTES = 1 << 30
# The large chain: files and event lines each (about 6 MB of join, three
# times the write-behind buffers' 2 MB).
LARGE_CHAIN = (3, 60000)

SCENARIOS = [
    # name, kind, recording, file named on the command line
    ("example", "join", "example", "Record005.log"),
    ("large", "join", "large", None),
    ("killed", "killed", "large", None),
    ("failed", "failed", "large", None),
]


def run(command, **options):
    return subprocess.run(command, check=True, **options)


def tool(name):
    return shutil.which(name, path=os.environ.get("PATH", "") +
                        ":/usr/sbin:/sbin")


# ---------------------------------------------------------------- kernels

def fetch_kernel(meta, cache):
    """The unpacked kernel package that `meta` names now: (its folder, the
    path of vmlinuz, its modules folder)."""
    depends = subprocess.run(["apt-cache", "depends", meta],
                             capture_output=True, text=True).stdout
    found = re.search(r"Depends: (linux-image-\S+)", depends)
    if not found:
        raise RuntimeError("apt-cache names no kernel package for %s "
                           "(run apt-get update as root)" % meta)
    package = found.group(1)
    folder = os.path.join(cache, package)
    if not os.path.isdir(os.path.join(folder, "boot")):
        os.makedirs(cache, exist_ok=True)
        for old in os.listdir(cache):
            if old.endswith(".deb"):
                os.remove(os.path.join(cache, old))
        download = ["apt-get", "download", "-q", package]
        if subprocess.run(download, cwd=cache,
                          stdout=subprocess.DEVNULL).returncode != 0:
            # Lists older than the archive: read anew, once, where we may.
            if os.geteuid() != 0:
                raise RuntimeError("cannot download %s: as root, run "
                                   "apt-get update" % package)
            run(["apt-get", "update", "-q"], stdout=subprocess.DEVNULL)
            run(download, cwd=cache, stdout=subprocess.DEVNULL)
        deb = [n for n in os.listdir(cache) if n.endswith(".deb")][0]
        unpacking = folder + ".partial"
        shutil.rmtree(unpacking, ignore_errors=True)
        run(["dpkg-deb", "-x", os.path.join(cache, deb), unpacking])
        os.rename(unpacking, folder)
        os.remove(os.path.join(cache, deb))
    vmlinuz = [n for n in os.listdir(os.path.join(folder, "boot"))
               if n.startswith("vmlinuz")][0]
    modules = os.path.join(folder, "lib", "modules")
    release = os.listdir(modules)[0]
    modules = os.path.join(modules, release)
    if not os.path.exists(os.path.join(modules, "modules.dep")):
        # Made at installation, which this package never has.
        run([tool("depmod") or "depmod", "-b", folder, release])
    return package, os.path.join(folder, "boot", vmlinuz), modules


def module_order(modules):
    """The module files to load, dependencies first, and the names of the
    wanted modules this kernel has neither built in nor as a file."""
    deps, paths = {}, {}
    with open(os.path.join(modules, "modules.dep")) as listing:
        for line in listing:
            path, _, needs = line.partition(":")
            name = os.path.basename(path).split(".ko")[0].replace("_", "-")
            paths[name] = path
            deps[name] = [os.path.basename(n).split(".ko")[0].replace("_", "-")
                          for n in needs.split()]
    builtin = set()
    with open(os.path.join(modules, "modules.builtin")) as listing:
        for line in listing:
            builtin.add(os.path.basename(line.strip()).split(".ko")[0]
                        .replace("_", "-"))
    order, missing = [], []

    def add(name):
        if name in builtin or paths.get(name) in order:
            return
        for need in reversed(deps[name]):
            add(need)
        order.append(paths[name])

    for wanted in MODULES:
        name = wanted.replace("_", "-")
        if name in paths:
            add(name)
        elif name not in builtin:
            missing.append(wanted)
    return order, missing


def copy_with_libraries(program, root, target=None):
    """Copies `program` to `target` (its own path) under `root`, with the
    shared libraries it loads at their own paths."""
    target = target or program
    destination = root + target
    os.makedirs(os.path.dirname(destination), exist_ok=True)
    shutil.copy2(program, destination)
    listing = subprocess.run(["ldd", program], capture_output=True,
                             text=True).stdout
    for library in re.findall(r"(/\S+) \(0x", listing):
        library_copy = root + library
        if not os.path.exists(library_copy):
            os.makedirs(os.path.dirname(library_copy), exist_ok=True)
            shutil.copy2(os.path.realpath(library), library_copy)


def make_initramfs(kernel_modules, program, quirks, replay, work):
    """The machine's whole root file system, as a cpio archive."""
    root = os.path.join(work, "root")
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(os.path.join(root, "bin"))
    os.makedirs(os.path.join(root, "modules"))
    os.makedirs(os.path.join(root, "opt", "tools"))
    shutil.copy2("/bin/busybox", os.path.join(root, "bin", "busybox"))
    shutil.copy2(os.path.join(HERE, "guest.sh"), os.path.join(root, "init"))
    os.chmod(os.path.join(root, "init"), 0o755)
    order, missing = module_order(kernel_modules)
    names = []
    for path in order:
        name = os.path.basename(path)
        source = os.path.join(kernel_modules, path)
        if name.endswith(".xz"):
            name = name[:-3]
            with open(os.path.join(root, "modules", name), "wb") as out:
                run(["xz", "-dc", source], stdout=out)
        elif name.endswith(".zst"):
            name = name[:-4]
            with open(os.path.join(root, "modules", name), "wb") as out:
                run(["zstd", "-dcq", source], stdout=out)
        else:
            shutil.copy2(source, os.path.join(root, "modules", name))
        parameters = MODULE_PARAMETERS.get(name.split(".ko")[0], "")
        names.append((name + " " + parameters).strip())
    with open(os.path.join(root, "modules", "order"), "w") as out:
        out.write("\n".join(names) + "\n")
    copy_with_libraries(program, root, "/opt/logweld/logweld")
    copy_with_libraries(quirks, root, "/opt/logweld/quirks.so")
    shutil.copy2(replay, os.path.join(root, "opt", "tools", "replay_log"))
    for name in GUEST_TOOLS:
        path = tool(name)
        if path is None:
            raise RuntimeError("%s is missing: run make deps as root" % name)
        copy_with_libraries(path, root, "/opt/tools/" + name)
    archive = os.path.join(work, "initramfs.cpio")
    files = subprocess.run(["find", "."], cwd=root, capture_output=True,
                           text=True, check=True).stdout
    with open(archive, "wb") as out:
        run(["cpio", "-o", "-H", "newc", "--quiet"], cwd=root,
            input=files.encode(), stdout=out)
    return archive, missing


# ---------------------------------------------------------------- machine

ACCELERATOR = "tcg"


def choose_accelerator(kernel):
    """KVM where it works: the kernel booted with no root file system at
    all must panic, and so end the machine, within 20 s. Else software
    emulation (where /dev/kvm is there but does not run a machine, too)."""
    global ACCELERATOR
    if not os.access("/dev/kvm", os.R_OK | os.W_OK):
        return
    try:
        subprocess.run(["qemu-system-x86_64", "-accel", "kvm", "-m", "256",
                        "-nographic", "-no-reboot", "-kernel", kernel,
                        "-append", "console=ttyS0 panic=-1"],
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=20, check=True)
        ACCELERATOR = "kvm"
    except (subprocess.TimeoutExpired, subprocess.CalledProcessError):
        pass


def boot(kernel, initramfs, job_dir, disks, job, timeout):
    """Boots the machine on the job folder and disks; the job's own log is
    left in job_dir/guest.log, the console's in job_dir/console.txt."""
    with open(os.path.join(job_dir, "job.sh"), "w") as out:
        out.write(job)
    for leftover in ("finished",):
        if os.path.exists(os.path.join(job_dir, leftover)):
            os.remove(os.path.join(job_dir, leftover))
    command = [
        "qemu-system-x86_64", "-m", "2048", "-smp", "1", "-nographic",
        "-no-reboot", "-kernel", kernel, "-initrd", initramfs,
        "-append", "console=ttyS0 panic=-1 loglevel=4",
        "-virtfs", "local,path=%s,mount_tag=host,security_model=none,"
                   "id=host" % job_dir,
    ]
    command += ["-accel", ACCELERATOR]
    for disk in disks:
        command += ["-drive", "file=%s,if=virtio,format=raw,cache=unsafe"
                    % disk]
    with open(os.path.join(job_dir, "console.txt"), "wb") as console:
        try:
            subprocess.run(command, stdout=console, stderr=console,
                           stdin=subprocess.DEVNULL, timeout=timeout)
        except subprocess.TimeoutExpired:
            raise RuntimeError("the machine did not finish within %d s "
                               "(see %s)" % (timeout, job_dir))
    if not os.path.exists(os.path.join(job_dir, "finished")):
        raise RuntimeError("the machine stopped before its job was done "
                           "(see %s/console.txt)" % job_dir)


# ---------------------------------------------------------------- plans

def list_log(replay, log):
    entries = []
    for line in subprocess.run([replay, "list", log], capture_output=True,
                               text=True, check=True).stdout.splitlines():
        parts = line.split(" ", 4)
        entries.append({"index": int(parts[0]), "flags": parts[3],
                        "mark": parts[4] if len(parts) > 4 else None})
    return entries


def plan_states(entries, kind, fs, rng, subsets):
    """The states to check: (name, prefix, subset, expect, temp), where the
    state is the first `prefix` entries of the log played in order, then
    the entries of `subset` ('-' for none); `expect` is whole (the join
    must be there), none (no Playfile.log may be) or any; `temp` is notemp
    where no temporary file may be there."""
    marks = {e["mark"]: e["index"] for e in entries if e["mark"]}
    setup = marks["setup"]
    done = marks.get("exit0")
    # To the log's end: writes the unmount left unflushed are logged when
    # the target goes, after the last mark.
    end = len(entries) - 1
    temp = "notemp" if fs in UNNAMED_OUTPUT else "any"

    def expect(prefix):
        if kind != "join":
            return "none"
        return "whole" if done is not None and prefix > done else "any"

    states = []
    for prefix in range(setup + 1, end + 2):
        states.append(("after-%d" % (prefix - 1), prefix, "-",
                       expect(prefix), temp))
    # After each flush, a volatile cache may keep any of the writes logged
    # since, in any order: subsets of them on top of the flushed state. A
    # write with force unit access is on the disk once it has completed,
    # so the power is cut at a point among them, before which every such
    # write is kept and any subset of the others.
    flushes = [e["index"] for e in entries
               if "F" in e["flags"] and e["index"] > setup]
    for number, flush in enumerate(flushes):
        following = flushes[number + 1] if number + 1 < len(flushes) else end
        writes = [e for e in entries[flush + 1:following]
                  if e["mark"] is None and "D" not in e["flags"]]
        if len(writes) < 2:
            continue
        for sample in range(subsets):
            cut = writes[:rng.randint(1, len(writes))]
            forced = [e["index"] for e in cut if "U" in e["flags"]]
            others = [e["index"] for e in cut if "U" not in e["flags"]]
            chosen = sorted(forced + rng.sample(others,
                                                rng.randint(0, len(others))))
            if not chosen:
                continue
            states.append(("flush-%d-subset-%d" % (flush, sample), flush + 1,
                           ",".join(map(str, chosen)), expect(flush + 1),
                           temp))
    states.sort(key=lambda state: state[1])
    return states


# ---------------------------------------------------------------- one run

def prepare_data(program, generator, work):
    """The recordings (example, large), their file lists and each
    scenario's expected join, made by the host's run of the program."""
    data = os.path.join(work, "data-%dx%d" % LARGE_CHAIN)
    if os.path.isdir(data):
        return data
    partial = data + ".partial"
    shutil.rmtree(partial, ignore_errors=True)
    os.makedirs(partial)
    shutil.copytree(os.path.join(SOURCE, "examples", "recording"),
                    os.path.join(partial, "example"))
    run([generator, os.path.join(partial, "large")] +
        [str(n) for n in LARGE_CHAIN], stdout=subprocess.DEVNULL)
    for recording in ("example", "large"):
        folder = os.path.join(partial, recording)
        files = []
        for top, _, names in os.walk(folder):
            files += [os.path.relpath(os.path.join(top, n), folder)
                      for n in names]
        with open(os.path.join(partial, recording + ".files"), "w") as out:
            out.write("\n".join(sorted(files)) + "\n")
        scratch = os.path.join(work, "scratch-" + recording)
        shutil.rmtree(scratch, ignore_errors=True)
        shutil.copytree(folder, scratch)
        run([os.path.abspath(program), last_record(folder)], cwd=scratch,
            input=b"\n", stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for name, _, used, _ in SCENARIOS:
            if used == recording:
                shutil.copy2(os.path.join(scratch, "Playfile.log"),
                             os.path.join(partial, name + ".expected"))
        shutil.rmtree(scratch)
    os.rename(partial, data)
    return data


def last_record(folder):
    return sorted(n for n in os.listdir(folder)
                  if n.startswith("Record") and n.endswith(".log"))[-1]


def test_file_system(options, kernel, fs, data, rng_seed, only):
    """Records and checks one file system on one kernel: (passed, failed,
    lines to print)."""
    version, vmlinuz, initramfs = kernel
    work = os.path.join(options.work, version, fs)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    job_dir = os.path.join(work, "job")
    os.makedirs(job_dir)
    shutil.copytree(data, os.path.join(job_dir, "data"))
    with open(os.path.join(job_dir, "data", "benign-check-lines"), "w") as out:
        out.write("\n".join(BENIGN_CHECK_LINES.get(fs, ["^$"])) + "\n")
    fresh = os.path.join(work, "fresh.img")
    with open(fresh, "wb") as image:
        image.truncate(DISK_BYTES)
    run(MAKE_FS[fs] + [fresh], stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL)
    scenarios = [s for s in SCENARIOS if only is None or s[0] == only[0]]
    scenario_lines = ""
    disks = []
    for name, kind, recording, named in scenarios:
        named = named or last_record(os.path.join(data, recording))
        scenario_lines += "SCENARIO_%s='%s %s %s'\n" % (name, kind,
                                                         recording, named)
        disk = os.path.join(work, name + ".img")
        shutil.copy(fresh, disk)
        log = os.path.join(work, name + ".log")
        with open(log, "wb") as image:
            image.truncate(LOG_BYTES)
        disks += [disk, log]

    def job(kind, listed):
        """The machine's job.sh: the job, the file system, the scenarios
        `listed` in the order of their disks, and what each one is."""
        return "JOB=%s\nFS=%s\nSCENARIOS='%s'\n%s" % (
            kind, fs, " ".join(s[0] for s in listed), scenario_lines)

    started = time.monotonic()
    boot(vmlinuz, initramfs, job_dir, disks, job("record", scenarios),
         options.timeout)
    lines, passed, failed = [], 0, 0
    check_disks = []
    plans = {}
    for name, kind, recording, _ in scenarios:
        status = open(os.path.join(job_dir, name + ".status")).read().strip()
        wanted = {"join": "0", "killed": "killed"}.get(kind)
        ok = status == wanted if wanted else status not in ("0", "killed")
        if not ok or "could not" in status:
            failed += 1
            lines.append("FAIL %s/%s/%s: the run's outcome was '%s'; its "
                         "output: %s" % (version, fs, name, status, open(
                             os.path.join(job_dir, name + ".out"),
                             errors="replace").read()[-400:].strip()))
            continue
        log = os.path.join(work, name + ".log")
        entries = list_log(options.replay, log)
        # The log's fidelity: all of it played onto the fresh disk is the
        # disk the machine left.
        replayed = os.path.join(work, name + ".replayed")
        shutil.copy(fresh, replayed)
        run([options.replay, "apply", log, replayed,
             "0-%d" % len(entries)])
        if not filecmp.cmp(replayed, os.path.join(work, name + ".img"),
                           shallow=False):
            failed += 1
            lines.append("FAIL %s/%s/%s: the whole log played onto the "
                         "fresh disk is not the disk the run left"
                         % (version, fs, name))
            continue
        os.remove(replayed)
        os.remove(os.path.join(work, name + ".img"))
        rng = random.Random("%d/%s/%s/%s" % (rng_seed, version, fs, name))
        states = plan_states(entries, kind, fs, rng, options.subsets)
        if only is not None and only[1] is not None:
            states = [s for s in states if s[0] == only[1]]
        plans[name] = states
        with open(os.path.join(job_dir, "plan-%s.txt" % name), "w") as out:
            for state in states:
                out.write("%s %d %s %s %s\n" % state)
        copy = os.path.join(work, name + ".state")
        shutil.copy(fresh, copy)
        check_disks += [copy, log]
    checked = [s for s in scenarios if s[0] in plans]
    if checked:
        boot(vmlinuz, initramfs, job_dir, check_disks, job("check", checked),
             options.timeout)
    for name, _, _, _ in checked:
        results = os.path.join(job_dir, "results-%s.txt" % name)
        seen = open(results).read().splitlines() if os.path.exists(
            results) else []
        if len(seen) < len(plans[name]):
            failed += 1
            lines.append("FAIL %s/%s/%s: %d of %d states checked (see %s)"
                         % (version, fs, name, len(seen), len(plans[name]),
                            os.path.join(job_dir, "guest.log")))
        for result in seen:
            if result.startswith("PASS "):
                passed += 1
            else:
                failed += 1
                state = result[5:].split(":")[0]
                lines.append("FAIL %s/%s/%s/%s\n  to check it alone: %s "
                             "--only %s/%s/%s/%s --seed %d" % (
                                 version, fs, name, result[5:],
                                 options.self_command, version, fs, name,
                                 state, rng_seed))
    lines.append("%s on %s: %d passed, %d failed (%d s)" % (
        fs, version, passed, failed, time.monotonic() - started))
    if failed == 0 and not options.keep:
        shutil.rmtree(work)
    return passed, failed, lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--generator", required=True,
                        help="make_recording, which makes the large chain")
    parser.add_argument("--quirks", required=True,
                        help="system_quirks, preloaded into the killed run")
    parser.add_argument("--replay", required=True, help="replay_log, static")
    parser.add_argument("--work", required=True)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--subsets", type=int, default=2,
                        help="subsets sampled after each flush")
    parser.add_argument("--timeout", type=int, default=1800,
                        help="seconds a machine may take, each boot")
    parser.add_argument("--only", default=None,
                        help="KERNEL[/FS[/SCENARIO[/STATE]]]")
    parser.add_argument("--keep", action="store_true",
                        help="keep the work of passing file systems too")
    options = parser.parse_args()
    seed = options.seed if options.seed is not None else random.randrange(
        1 << 30)
    options.self_command = " ".join([
        sys.argv[0], "--program", options.program, "--generator",
        options.generator, "--quirks", options.quirks, "--replay",
        options.replay, "--work", options.work])
    print("kernel crash test: seed %d (--seed %d replays these states)"
          % (seed, seed), flush=True)
    for needed in ["qemu-system-x86_64", "cpio", "dmsetup", "apt-get",
                   "depmod", "xz"] + \
            [MAKE_FS[fs][0] for fs in FILE_SYSTEMS]:
        if tool(needed) is None:
            print("FAILED: %s is missing: run make deps as root" % needed)
            return 1
    os.makedirs(options.work, exist_ok=True)
    only = options.only.split("/") if options.only else []
    data = prepare_data(options.program, options.generator, options.work)
    jobs = []
    for version, meta in KERNELS:
        if only and only[0] != version:
            continue
        package, vmlinuz, modules = fetch_kernel(
            meta, os.path.join(options.work, "kernels"))
        kernel_work = os.path.join(options.work, version)
        os.makedirs(kernel_work, exist_ok=True)
        initramfs, missing = make_initramfs(modules, options.program,
                                            options.quirks, options.replay,
                                            kernel_work)
        if not jobs:
            choose_accelerator(vmlinuz)
        print("kernel %s: %s (%s)" % (version, package, ACCELERATOR),
              flush=True)
        for fs in FILE_SYSTEMS:
            if len(only) > 1 and only[1] != fs:
                continue
            if fs in missing:
                # Said, not hidden: this kernel cannot mount it at all.
                print("%s on %s: not in this kernel (%s has no %s module)"
                      % (fs, version, package, fs), flush=True)
                continue
            scenario = None
            if len(only) > 2:
                scenario = (only[2], only[3] if len(only) > 3 else None)
            jobs.append(((version, vmlinuz, initramfs), fs, scenario))
    total_passed = total_failed = 0

    def one(job):
        kernel, fs, scenario = job
        try:
            return test_file_system(options, kernel, fs, data, seed, scenario)
        except (RuntimeError, subprocess.CalledProcessError, OSError) as error:
            return 0, 1, ["FAIL %s/%s: %s" % (kernel[0], fs, error)]

    with ThreadPoolExecutor(max_workers=options.jobs) as pool:
        for passed, failed, lines in pool.map(one, jobs):
            print("\n".join(lines), flush=True)
            total_passed += passed
            total_failed += failed
    if not jobs:
        print("FAILED: nothing to test")
        return 1
    print("kernel crash test: %d passed, %d failed" % (total_passed,
                                                      total_failed))
    if total_failed:
        print("(the seed was %d)" % seed)
    return 1 if total_failed else 0


if __name__ == "__main__":
    sys.exit(main())
