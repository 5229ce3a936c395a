#!/usr/bin/env python3
"""Power cuts on real Linux kernels: every write the kernel makes of a run,
logged at the block device, replayed state by state and checked.

For each kernel (Debian 12's default, and its 6.12 package) and each file
system it has (ext4, xfs, btrfs, f2fs, vfat, exfat, ntfs3 in the kernel;
ntfs-3g and exfat-fuse, the FUSE drivers a Debian desktop mounts NTFS and
exFAT drives with, as programs in the machine), a test machine (QEMU; KVM
where it works, else software emulation) runs the program on a disk under
the device-mapper target log-writes, which logs every block write with its
flush flags, in six scenarios, each on a disk of its own:

  example  the bundled example joined
  user     the example joined by a user who is not root (uid 65534), who
           owns the recording's folder; on the file systems that make the
           output unnamed (ext4, xfs, btrfs, f2fs), where such a user
           names it through /proc/self/fd before Linux 6.10 (6.1) and by
           its descriptor from then on (6.12)
  large    a chain of record files whose join fills the write-behind
           buffers three times over
  killed   the large chain's run killed (SIGKILL) while it writes, by the
           preloaded tests/doubles/system_quirks.cpp once it has written 3 MB (the
           same point in every run, before the output is named)
  failed   the large chain's run on a disk too full for the join: it must
           exit 1 once its output exists, saying "No space left on device"
  failing  the large chain's run on a disk that refuses every write from
           the point where 3 MB of the join are written (dm-flakey's
           error_writes, switched by the preloaded quirks): it must exit 1
           with the system's reason, "Input/output error"

Each run's marks (setup, its outcome, unmounted) must be in its log, or
its states cannot be judged and the scenario fails.

Then, from the logs, the states a power cut may leave are played onto a
fresh copy of the disk in a second machine, and each is checked:

  - the prefixes of the log from the setup mark on (writes reach the disk
    in the order they were logged): every one where a stretch between
    two flushes has at most `--prefixes`; in a longer one (FUSE drivers
    write 4 KB at a time, with a flush or two in a run) that many: its
    first and last, those around each mark and a seeded sample;
  - from the setup mark and after each flush, the writes logged since may
    sit in the disk's volatile cache, any of them lost: the writes a cache
    may drop (not those with force unit access, on the disk once
    completed) dealt out in log order to up to `--groups` states, each
    holding every other write of its interval, so that each such write is
    left out once while the next one is kept; and `--subsets` seeded random subsets of a random cut
    beside (the seed is printed).

The number of states, of the prefixes checked, and how many of the
writes a cache may drop were left out at least once are printed for each
pair. A state that leaves the
very disk another state with the same expectations leaves (the same
entries last to write each range of sectors) is judged by that state's
check, and counted as its own.

Each state is mounted read-only, by the same driver, and checked:

  - Playfile.log absent or byte for byte the join; the record files as
    they were;
  - from the mark set after a run that exited 0, Playfile.log whole;
  - after the killed, failed and failing runs, no Playfile.log in any
    state;
  - no temporary output file in any state where the kernel can make the
    output unnamed (O_TMPFILE: ext4, xfs, btrfs, f2fs);
  - the file system's own check (run without changing anything): its exit
    code 0, or one BENIGN_CHECKS allows with only the lines it allows,
    each there for a reason it gives. ntfs-3g refuses a volume whose
    MFT mirror a cut left unlike the MFT until ntfsfix has mended it, as a
    user would do: such a state is checked after ntfsfix, and counted.

The log's own fidelity is checked too: all of it played onto the fresh
disk gives the disk the machine left, byte for byte.

Prints "N passed, N failed" per kernel and file system, then in all; a
failed state is named with the command that checks that state of the same
log again (--recheck: the failed pair's logs and images are kept in the
work folder, and nothing is recorded anew). --only that names nothing
fails. Kernels and their modules are Debian's packages, unpacked into the
work folder and kept there; nothing is installed as the host's kernel.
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

# The kernel's own file systems, then the two a Debian desktop mounts
# through FUSE: an NTFS drive by ntfs-3g (Debian 12's default kernel has
# no ntfs3), an exFAT one by exfat-fuse where the kernel's is not used.
FILE_SYSTEMS = ["ext4", "xfs", "btrfs", "f2fs", "vfat", "exfat", "ntfs3",
                "ntfs-3g", "exfat-fuse"]
# The module each needs (by its own name where that is not it).
FS_MODULE = {"ntfs-3g": "fuse", "exfat-fuse": "fuse"}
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
    "ntfs-3g": ["mkntfs", "-q", "-Q", "-F"],
    "exfat-fuse": ["mkfs.exfat"],
}
# What a file system's own check (run without changing anything) may say
# of a state and still pass it: what a power cut leaves on a healthy file
# system of that kind whatever the program did. A check that exits 0
# passes; one that fails passes only where its exit code is among the
# kind's `codes` and every line it said is among its `lines`; one that
# fails and says nothing never does. Each row says why it is harmless.
# Never a cross-link, and never a complaint about Playfile.log or a record
# file: a file's complaints follow its name, which must itself be a row.
BENIGN_CHECKS = {
    "vfat": {
        "codes": {"1": "fsck.fat -n: errors found, none changed"},
        "lines": [
            (r"^fsck\.fat [0-9.]+ \(.*\)$", "its version"),
            (r"^Cannot initialize conversion from .*: Invalid argument$",
             "the machine has no iconv tables"),
            (r"^Using internal CP850 conversion table$", "so its own one"),
            (r"^FATs differ but appear to be intact\.$",
             "the two FATs caught between their updates"),
            (r"^  Using first FAT\.$", "what it does about that"),
            (r"^/Playfile\.log\.[0-9]+-[0-9]+\.tmp$",
             "a temporary output file (no O_TMPFILE on FAT), whose entry "
             "the kernel writes before or after its clusters' chain"),
            (r"^  Truncating file to [0-9]+ bytes\.$",
             "that file's size ahead of its chain"),
            (r"^  File size is [0-9]+ bytes, cluster chain length is "
             r"[0-9]+ bytes\.$", "the same"),
            (r"^  Contains a free cluster \([0-9]+\)\. Assuming EOF\.$",
             "that file's chain ahead of the FAT"),
            (r"^There are differences between boot sector and its backup\.$",
             "the dirty flag, set in the boot sector only"),
            (r"^This is mostly harmless\. Differences: "
             r"\(offset:original/backup\)$", "the same"),
            (r"^  65:0[01]/0[01]$", "the dirty flag's byte"),
            (r"^  Not automatically fixing this\.$", "the same"),
            (r"^Reclaimed [0-9]+ unused clusters? \([0-9]+ bytes\)\.$",
             "clusters allocated and in no file yet"),
            (r"^Dirty bit is set\. Fs was not properly unmounted and some "
             r"data may be corrupt\.$", "a cut while mounted"),
            (r"^ Automatically removing dirty bit\.$", "the same"),
            (r"^Free cluster summary wrong \([0-9]+ vs\. really [0-9]+\)$",
             "the free count, a hint FAT32 keeps loosely"),
            (r"^  Auto-correcting\.$", "the same"),
            (r"^Leaving filesystem unchanged\.$", "-n"),
            (r"^/dev/mapper/snap: [0-9]+ files, [0-9]+/[0-9]+ clusters$",
             "its summary"),
            (r"^$", "a blank line"),
        ],
    },
    "exfat": {
        "codes": {"1": "fsck.exfat: errors corrected (none, with -n)",
                  "4": "fsck.exfat -n: errors left as they are"},
        "lines": [
            (r"^exfatprogs version : [0-9.]+$", "its version"),
            (r"^ERROR: /Playfile\.log\.[0-9]+-[0-9]+\.tmp: cluster "
             r"0x[0-9a-f]+ is marked as free at 0x[0-9a-f]+\. "
             r"Truncate \(y/N\)\? n$",
             "a temporary output file (no O_TMPFILE on exFAT) whose "
             "clusters the bitmap does not show yet"),
            (r"^/dev/mapper/snap: corrupted\. directories [0-9]+, "
             r"files [0-9]+$", "its summary of that"),
            (r"^/dev/mapper/snap: files corrupted [0-9]+, files fixed 0$",
             "the same"),
            (r"^$", "a blank line"),
        ],
    },
    # NTFS (ntfsfix, Debian's only check of it): the volume's own record
    # (3, $Volume, whose dirty flag a mount sets) unlike its mirror, and
    # what ntfsfix says it would do about that; any other record is not.
    "ntfs3": {
        "codes": {"1": "ntfsfix -n: it would have to change something"},
        "lines": [
            (r"^Mounting volume\.\.\. \$MFTMirr does not match \$MFT "
             r"\(record 3\)\.$",
             "$Volume's dirty flag, set by a mount, not in its mirror"),
            (r"^\$MFTMirr does not match \$MFT \(record 3\)\.$", "the same"),
            (r"^FAILED$", "the same"),
            (r"^Attempting to correct errors\.\.\. ?$", "what it would do"),
            (r"^Processing \$MFT and \$MFTMirr\.\.\.$", "the same"),
            (r"^Reading \$MFT\.\.\. OK$", "the same"),
            (r"^Reading \$MFTMirr\.\.\. OK$", "the same"),
            (r"^Comparing \$MFTMirr to \$MFT\.\.\. FAILED$", "the same"),
            (r"^Correcting differences in \$MFTMirr record 3\.\.\.OK$",
             "record 3 only"),
            (r"^Processing of \$MFT and \$MFTMirr completed "
             r"successfully\.$", "the same"),
            (r"^Setting required flags on partition\.\.\. OK$", "the same"),
            (r"^Going to empty the journal \(\$LogFile\)\.\.\. OK$",
             "the journal of a cut while mounted"),
            (r"^Remount failed: Input/output error$",
             "-n: the volume is not written"),
            (r"^$", "a blank line"),
        ],
    },
}
# The FUSE drives are checked by the same tools as the kernel's.
BENIGN_CHECKS["exfat-fuse"] = BENIGN_CHECKS["exfat"]
BENIGN_CHECKS["ntfs-3g"] = BENIGN_CHECKS["ntfs3"]
GUEST_TOOLS = ["dmsetup", "e2fsck", "xfs_repair", "btrfs", "fsck.f2fs",
               "fsck.fat", "fsck.exfat", "ntfsfix", "ntfs-3g",
               "mount.exfat-fuse"]
# The kernel's modules the machine loads, in this order (with what each
# needs first, from modules.dep); those built into a kernel are skipped.
MODULES = ["virtio_pci", "virtio_blk", "9pnet_virtio", "9p", "dm-mod",
           "dm-log-writes", "dm-snapshot", "dm-flakey", "brd", "crc32c_generic",
           "crc32_generic",
           "ext4", "xfs", "btrfs", "f2fs", "vfat", "nls_cp437", "nls_utf8",
           "nls_iso8859-1", "exfat", "ntfs3", "fuse"]
# The RAM disk that holds a state's changes while it is checked.
MODULE_PARAMETERS = {"brd": "rd_nr=1 rd_size=1048576"}

# Each file system's disk, as small as its maker allows: a file system's
# check, the larger part of a state's time, reads all of its metadata.
DISK_BYTES = {"xfs": 320 << 20, "btrfs": 128 << 20}
DISK_BYTES_ELSE = 64 << 20
LOG_BYTES = 1 << 30
# The large chain: files and event lines each (about 6 MB of join, three
# times the write-behind buffers' 2 MB).
LARGE_CHAIN = (3, 60000)

SCENARIOS = [
    # name (a shell variable's, as the machine reads it), kind, recording,
    # file named on the command line
    ("example", "join", "example", "Record005.log"),
    ("user", "join-by-user", "example", "Record005.log"),
    ("large", "join", "large", None),
    ("killed", "killed", "large", None),
    ("failed", "failed", "large", None),
    ("failing", "failing", "large", None),
]
# The kinds of run that must join (exit 0, Playfile.log whole from then on).
JOINS = {"join", "join-by-user"}


def scenarios_on(fs):
    """The scenarios run on `fs`: a user owns the recording's folder only
    where the file system keeps owners (the others show every file as the
    mounting user's), and only there is the output made unnamed."""
    return [s for s in SCENARIOS
            if s[1] != "join-by-user" or fs in UNNAMED_OUTPUT]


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


def make_initramfs(kernel_modules, options, work):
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
    copy_with_libraries(options.program, root, "/opt/logweld/logweld")
    copy_with_libraries(options.quirks, root, "/opt/logweld/quirks.so")
    shutil.copy2(options.replay, os.path.join(root, "opt", "tools",
                                              "replay_log"))
    for static in (options.same_files, options.dm_table):
        shutil.copy2(static, os.path.join(root, "opt", "tools",
                                          os.path.basename(static)))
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
        entries.append({"index": int(parts[0]), "sector": int(parts[1]),
                        "sectors": int(parts[2]), "flags": parts[3],
                        "mark": parts[4] if len(parts) > 4 else None})
    return entries


def same_disk_states(entries, states):
    """The states that leave the very disk an earlier state of the same
    expectations leaves, and so are checked by that state's check: {name of
    such a state: name of the one checked}. Two states leave the same disk
    where the same entries are the last to write each range of sectors
    (an entry that a later one played writes over, sector for sector, is
    gone either way)."""
    checked, same = {}, {}
    for name, prefix, subset, expect, temp in states:
        played = list(range(prefix)) + (
            [int(i) for i in subset.split(",")] if subset != "-" else [])
        last = {}
        for index in sorted(set(played)):
            entry = entries[index]
            if entry["sectors"] and entry["mark"] is None and \
                    "D" not in entry["flags"]:
                last[(entry["sector"], entry["sectors"])] = index
        key = (expect, temp, frozenset(last.values()))
        if key in checked:
            same[name] = checked[key]
        else:
            checked[key] = name
    return same


def cache_intervals(entries, setup, end):
    """The stretches of the log a disk's volatile cache may hold at a cut:
    from the setup mark, and from each flush after it, to the next flush
    (or the log's end): (the entry it starts at, its writes), the writes
    being the entries with data (no mark, no discard)."""
    starts = [setup] + [e["index"] for e in entries
                        if "F" in e["flags"] and e["index"] > setup]
    out = []
    for number, start in enumerate(starts):
        following = starts[number + 1] if number + 1 < len(starts) else end
        out.append((start, [e for e in entries[start + 1:following]
                            if e["mark"] is None and "D" not in e["flags"]]))
    return out


def sampled_prefixes(entries, setup, end, rng, most):
    """The prefixes of the log to check (the number of entries played),
    from the setup mark to the log's end: in each stretch between two
    flushes, every one where there are at most `most`; else `most` of
    them: the first 8 and the last 24 of the stretch (around the flushes,
    where a run's syncs end), the 16 before each mark and the one after
    it, and a seeded sample of the rest. FUSE drivers write a file through
    the disk 4 KB at a time, with a flush or two in a whole run."""
    marks = [e["index"] for e in entries if e["mark"]]
    bounds = [setup] + [e["index"] for e in entries
                        if "F" in e["flags"] and e["index"] > setup] + [end]
    chosen = []
    for first, last in zip(bounds, bounds[1:]):
        stretch = list(range(first + 1, last + 1)) if last > first else []
        if first == bounds[-2]:
            stretch.append(end + 1)  # the whole log
        if len(stretch) <= most:
            chosen += stretch
            continue
        kept = set(stretch[:8] + stretch[-24:])
        for mark in marks:
            kept.update(p for p in stretch if mark - 16 < p <= mark + 1)
        rest = sorted(set(stretch) - kept)
        kept.update(rng.sample(rest, max(0, min(len(rest),
                                                most - len(kept)))))
        chosen += sorted(kept)
    return sorted(set(chosen))


def plan_states(entries, kind, fs, rng, subsets, groups, prefixes):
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
        if kind not in JOINS:
            return "none"
        return "whole" if done is not None and prefix > done else "any"

    states = []
    for prefix in sampled_prefixes(entries, setup, end, rng, prefixes):
        states.append(("after-%d" % (prefix - 1), prefix, "-",
                       expect(prefix), temp))
    # From the setup mark and after each flush, a volatile cache may keep
    # any of the writes logged since, in any order: subsets of them on top
    # of the state the interval starts from. A write with force unit
    # access is on the disk once it has completed, so the power is cut at
    # a point among them, before which every such write is kept and any
    # subset of the others. Every write a cache may drop is left out in
    # one of up to `groups` states, each with every other write of its
    # interval kept: the droppable writes dealt out in log order, so that
    # the next one after each is kept where it is left out (one write a
    # state where there are no more than `groups`); then `subsets` seeded
    # subsets of a random cut beside.
    for start, writes in cache_intervals(entries, setup, end):
        if not writes:
            continue
        everything = [e["index"] for e in writes]
        droppable = [e["index"] for e in writes if "U" not in e["flags"]]
        dealt = min(groups, len(droppable))
        for number in range(dealt):
            left_out = set(droppable[number::dealt])
            chosen = [i for i in everything if i not in left_out]
            states.append(("interval-%d-without-%d-of-%d" % (
                start, number + 1, dealt),
                start + 1, ",".join(map(str, chosen)) or "-",
                expect(start + 1), temp))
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
            states.append(("interval-%d-subset-%d" % (start, sample),
                           start + 1, ",".join(map(str, chosen)),
                           expect(start + 1), temp))
    states.sort(key=lambda state: state[1])
    return states


def coverage(entries, states):
    """How far the states reach into the cache's intervals: (the number of
    writes a cache may drop, the number of those left out in at least one
    state that holds a write of the same interval logged after it; for the
    interval's last write, which has none after it, one that lacks it),
    read off the states as planned."""
    marks = {e["mark"]: e["index"] for e in entries if e["mark"]}
    end = len(entries) - 1
    droppable, left_out = 0, 0
    for start, writes in cache_intervals(entries, marks["setup"], end):
        held = [set(int(i) for i in s[2].split(",")) if s[2] != "-" else set()
                for s in states if s[1] == start + 1]
        last = writes[-1]["index"] if writes else None
        for write in writes:
            if "U" in write["flags"]:
                continue
            droppable += 1
            index = write["index"]
            if any(index not in chosen and (
                    index == last or (chosen and max(chosen) > index))
                   for chosen in held):
                left_out += 1
    return droppable, left_out


# ---------------------------------------------------------------- one run

def prepare_data(program, generator, work):
    """The recordings (example, large), their file lists and each
    scenario's expected join, made by the host's run of the program."""
    data = os.path.join(work, "data-%dx%d" % LARGE_CHAIN)
    if all(os.path.exists(os.path.join(data, name + ".expected"))
           for name, _, _, _ in SCENARIOS):
        return data
    shutil.rmtree(data, ignore_errors=True)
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


# The mark the machine sets after each kind of run, which the states'
# expectations are read from.
OUTCOME_MARK = {"join": "exit0", "join-by-user": "exit0", "killed": "killed",
                "failed": "failed", "failing": "failed"}


def outcome_problem(kind, status, output):
    """What is wrong with how a scenario's run ended (its exit status as
    the machine wrote it, and what it printed), or None. A join exits 0
    (a user's leaving an output that user owns); a killed run is killed;
    a run on a full disk exits 1 once its output exists, for want of
    room, saying so in the system's words."""
    if "could not" in status:
        return "the machine could not record it"
    if kind in JOINS:
        if status != "0":
            return "it did not exit 0"
        if kind == "join-by-user" and \
                "Playfile.log's owner: 65534" not in output:
            return "its output is not user 65534's"
        return None
    if kind == "killed":
        return None if status == "killed" else "it was not killed"
    printed = [line.strip() for line in output.splitlines()]
    if status != "1":
        return "it did not exit 1"
    if "Cannot write 'Playfile.log'." not in printed:
        return "it did not fail writing Playfile.log"
    reason = {"failed": "No space left on device",
              "failing": "Input/output error"}[kind]
    if reason not in printed:
        return "it did not say '%s'" % reason
    return None


def last_record(folder):
    return sorted(n for n in os.listdir(folder)
                  if n.startswith("Record") and n.endswith(".log"))[-1]


def log_is_faithful(options, fresh, log, count, work, name):
    """Whether all of the log played onto the fresh disk is the disk the
    machine left (then no longer needed)."""
    replayed = os.path.join(work, name + ".replayed")
    shutil.copy(fresh, replayed)
    run([options.replay, "apply", log, replayed, "0-%d" % count])
    left = os.path.join(work, name + ".img")
    faithful = filecmp.cmp(replayed, left, shallow=False)
    os.remove(replayed)
    if faithful:
        os.remove(left)
    return faithful


def test_file_system(options, kernel, fs, data, rng_seed, only):
    """Records and checks one file system on one kernel: (passed, failed,
    lines to print)."""
    version, vmlinuz, initramfs = kernel
    work = os.path.join(options.work, version, fs)
    job_dir = os.path.join(work, "job")
    fresh = os.path.join(work, "fresh.img")
    scenarios = [s for s in scenarios_on(fs)
                 if only is None or s[0] == only[0]]
    if not scenarios:
        raise RuntimeError("the scenario %s is not run on %s" % (only[0], fs))
    if options.recheck:
        # The logs a failed run kept, checked again as they are.
        for name, _, _, _ in scenarios:
            for kept in (fresh, os.path.join(work, name + ".log"),
                         os.path.join(job_dir, name + ".status")):
                if not os.path.exists(kept):
                    raise RuntimeError("nothing kept to check again: no %s"
                                       % kept)
    else:
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(job_dir)
        shutil.copytree(data, os.path.join(job_dir, "data"))
    benign = BENIGN_CHECKS.get(fs, {"codes": {}, "lines": []})
    with open(os.path.join(job_dir, "data", "benign-check-lines"), "w") as out:
        # No line at all where none is benign: grep -f of an empty file
        # matches nothing, so every line the check says fails the state.
        out.write("".join(line + "\n" for line, _ in benign["lines"]))
    with open(os.path.join(job_dir, "data", "benign-check-codes"), "w") as out:
        out.write("".join(code + "\n" for code in benign["codes"]))
    if not options.recheck:
        with open(fresh, "wb") as image:
            image.truncate(DISK_BYTES.get(fs, DISK_BYTES_ELSE))
        run(MAKE_FS[fs] + [fresh], stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
    scenario_lines = ""
    disks = []
    for name, kind, recording, named in scenarios:
        named = named or last_record(os.path.join(data, recording))
        scenario_lines += "SCENARIO_%s='%s %s %s'\n" % (name, kind,
                                                         recording, named)
        disk = os.path.join(work, name + ".img")
        log = os.path.join(work, name + ".log")
        if not options.recheck:
            shutil.copy(fresh, disk)
            with open(log, "wb") as image:
                image.truncate(LOG_BYTES)
        disks += [disk, log]

    def job(kind, listed):
        """The machine's job.sh: the job, the file system, the scenarios
        `listed` in the order of their disks, and what each one is."""
        return "JOB=%s\nFS=%s\nSCENARIOS='%s'\n%s" % (
            kind, fs, " ".join(s[0] for s in listed), scenario_lines)

    started = time.monotonic()
    if not options.recheck:
        boot(vmlinuz, initramfs, job_dir, disks, job("record", scenarios),
             options.timeout)
    lines, passed, failed = [], 0, 0
    # Writes a cache may drop, and those left out; prefixes, and those
    # checked.
    reach = [0, 0, 0, 0]
    repaired = 0  # states ntfs-3g mounted only after ntfsfix
    check_disks = []
    plans = {}
    same = {}  # per scenario: a state -> the state of the same disk
    for name, kind, recording, _ in scenarios:
        status = open(os.path.join(job_dir, name + ".status")).read().strip()
        output = open(os.path.join(job_dir, name + ".out"),
                      errors="replace").read()
        wrong = outcome_problem(kind, status, output)
        if wrong:
            failed += 1
            lines.append("FAIL %s/%s/%s: %s; the run's outcome was '%s'; "
                         "its output: %s" % (version, fs, name, wrong, status,
                                             output[-400:].strip()))
            continue
        log = os.path.join(work, name + ".log")
        entries = list_log(options.replay, log)
        missing = [m for m in ("setup", OUTCOME_MARK[kind], "unmounted")
                   if m not in [e["mark"] for e in entries]]
        if missing:
            failed += 1
            lines.append("FAIL %s/%s/%s: the mark %s is not in the log, so "
                         "the states cannot be judged" % (
                             version, fs, name, " and ".join(missing)))
            continue
        rng = random.Random("%d/%s/%s/%s" % (rng_seed, version, fs, name))
        if not options.recheck and not log_is_faithful(
                options, fresh, log, len(entries), work, name):
            failed += 1
            lines.append("FAIL %s/%s/%s: the whole log played onto the "
                         "fresh disk is not the disk the run left"
                         % (version, fs, name))
            continue
        states = plan_states(entries, kind, fs, rng, options.subsets,
                             options.groups, options.prefixes)
        droppable, left_out = coverage(entries, states)
        reach[0] += droppable
        reach[1] += left_out
        setup = [e["index"] for e in entries if e["mark"] == "setup"][0]
        reach[2] += len(entries) - setup
        reach[3] += sum(1 for state in states
                        if state[0].startswith("after-"))
        if only is not None and only[1] is not None:
            states = [s for s in states if s[0] == only[1]]
            if not states:
                failed += 1
                lines.append("FAIL %s/%s/%s: no state is named %s (the "
                             "plan's names are in %s)" % (
                                 version, fs, name, only[1], os.path.join(
                                     job_dir, "plan-%s.txt" % name)))
        plans[name] = states
        # A state whose disk another one's is, byte for byte, is judged by
        # that one's check.
        same[name] = same_disk_states(entries, states)
        with open(os.path.join(job_dir, "plan-%s.txt" % name), "w") as out:
            for state in states:
                if state[0] not in same[name]:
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
        to_check = len(plans[name]) - len(same[name])
        if len(seen) < to_check:
            failed += 1
            lines.append("FAIL %s/%s/%s: %d of %d states checked (see %s)"
                         % (version, fs, name, len(seen), to_check,
                            os.path.join(job_dir, "guest.log")))
        # Each state of the same disk as a checked one: that one's result,
        # under its own name.
        by_name = {r[5:].split(":")[0].split(" ")[0]: r for r in seen}
        for state, checked_as in same[name].items():
            if checked_as in by_name:
                result = by_name[checked_as]
                seen.append(result[:5] + state + result[5 + len(checked_as):])
        for result in seen:
            if result.startswith("PASS "):
                passed += 1
                repaired += result.endswith(" after ntfsfix")
            else:
                failed += 1
                state = result[5:].split(":")[0]
                lines.append("FAIL %s/%s/%s/%s\n  to check that state of "
                             "the same log again (kept in %s): %s --only "
                             "%s/%s/%s/%s --seed %d --recheck" % (
                                 version, fs, name, result[5:], work,
                                 options.self_command, version, fs, name,
                                 state, rng_seed))
    ntfsfix = ("; %d of them mounted after ntfsfix mended the MFT's mirror"
               % repaired if repaired else "")
    lines.append("%s on %s: %d passed, %d failed (%d s; %d states, %d of "
                 "them the same disk as another; %d of %d prefixes; %d of "
                 "%d writes a cache may drop left out at least once%s)" % (
                     fs, version, passed, failed,
                     time.monotonic() - started,
                     sum(len(p) for p in plans.values()),
                     sum(len(s) for s in same.values()), reach[3],
                     reach[2], reach[1], reach[0], ntfsfix))
    if failed == 0 and not options.keep and not options.recheck:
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
    parser.add_argument("--same-files", required=True,
                        help="same_files, static")
    parser.add_argument("--dm-table", required=True, help="dm_table, static")
    parser.add_argument("--work", required=True)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--subsets", type=int, default=2,
                        help="subsets sampled after each flush")
    parser.add_argument("--prefixes", type=int, default=32,
                        help="prefixes checked between two flushes where "
                             "there are more")
    parser.add_argument("--groups", type=int, default=3,
                        help="states per cache interval that leave its "
                             "droppable writes out, each write in one")
    parser.add_argument("--timeout", type=int, default=1800,
                        help="seconds a machine may take, each boot")
    parser.add_argument("--only", default=None,
                        help="KERNEL[/FS[/SCENARIO[/STATE]]]")
    parser.add_argument("--keep", action="store_true",
                        help="keep the work of passing file systems too")
    parser.add_argument("--recheck", action="store_true",
                        help="check the states of the logs a run kept in "
                             "--work again, recording nothing anew (with "
                             "its --only and --seed)")
    options = parser.parse_args()
    seed = options.seed if options.seed is not None else random.randrange(
        1 << 30)
    options.self_command = " ".join([
        sys.argv[0], "--program", options.program, "--generator",
        options.generator, "--quirks", options.quirks, "--replay",
        options.replay, "--same-files", options.same_files, "--dm-table",
        options.dm_table, "--work", options.work])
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
    # What --only names must be there: a misspelt name checks nothing.
    known = [[v for v, _ in KERNELS], FILE_SYSTEMS,
             [name for name, _, _, _ in SCENARIOS]]
    for part, names in zip(only, known):
        if part not in names:
            print("FAILED: --only %s: no %s among %s" % (
                options.only, part, ", ".join(names)))
            return 1
    data = prepare_data(options.program, options.generator, options.work)
    jobs = []
    for version, meta in KERNELS:
        if only and only[0] != version:
            continue
        package, vmlinuz, modules = fetch_kernel(
            meta, os.path.join(options.work, "kernels"))
        kernel_work = os.path.join(options.work, version)
        os.makedirs(kernel_work, exist_ok=True)
        initramfs, missing = make_initramfs(modules, options, kernel_work)
        if not jobs:
            choose_accelerator(vmlinuz)
        print("kernel %s: %s (%s)" % (version, package, ACCELERATOR),
              flush=True)
        for fs in FILE_SYSTEMS:
            if len(only) > 1 and only[1] != fs:
                continue
            if FS_MODULE.get(fs, fs) in missing:
                # Said, not hidden: this kernel cannot mount it at all.
                print("%s on %s: not in this kernel (%s has no %s module)"
                      % (fs, version, package, FS_MODULE.get(fs, fs)),
                      flush=True)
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
