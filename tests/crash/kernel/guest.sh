#!/bin/busybox sh
# The test machine's first and only process (its /init). It mounts the
# host's job folder (9p, tag "host"), does the job that job.sh there names,
# writes what it saw into that folder and powers the machine off.
#
#   record: for each scenario, a disk under log-writes (every block write
#           logged, with its flush flags; for the failing one, under a
#           device the run turns into one that refuses writes), the
#           recording copied and synced, the mark "setup", the program's
#           run, a mark after it (exit0, failed or killed), the unmount and
#           the mark "unmounted"
#   check:  for each scenario, the log played onto a fresh copy of the
#           disk up to each state of the host's plan; each state seen
#           through a throw-away snapshot: mounted read-only, its files
#           compared with what they must be, then the file system's own
#           check; one line a state in results-SCENARIO.txt
#
# job.sh sets FS (the kernel's name of the file system) and JOB, and lists
# the scenarios in SCENARIOS; scenario number i (from 0) has the disks
# vd(2i) (the file system) and vd(2i+1) (its log).
/bin/busybox --install -s /bin
export PATH=/bin:/sbin:/usr/bin:/usr/sbin:/opt/tools
mkdir -p /proc /sys /dev
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /tmp /mnt /host /data
mount -t tmpfs tmp /tmp
while read -r module parameters; do
  insmod "/modules/$module" $parameters
done </modules/order
mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 host /host
# dmsetup makes its device nodes itself: no udev runs here.
export DM_DISABLE_UDEV=1
# The program's trace goes to the machine's memory, not the disk tested.
export HOME=/tmp XDG_STATE_HOME=/tmp/state
# The user who is not root, for the run by a user.
mkdir -p /etc
echo "nobody:x:65534:65534:nobody:/tmp:/bin/sh" >/etc/passwd
echo "nogroup:x:65534:" >/etc/group
. /host/job.sh

disk() {  # the disk of scenario $1: its file system ($2 = 0) or log ($2 = 1)
  letters=abcdefghijklmnop
  n=$(( $1 * 2 + $2 ))
  echo "/dev/vd$(echo "$letters" | cut -c$((n + 1)))"
}

mount_fs() {  # mounts device $2 on /mnt, read-write ($1 = rw) or not (ro)
  case "$FS" in
    vfat|exfat) mount -t "$FS" -o "$1,iocharset=utf8" "$2" /mnt ;;
    # FUSE: the daemon, a process of its own, holds the device until the
    # unmount has ended it (unmount_fs).
    ntfs-3g) ntfs-3g -o "$1" "$2" /mnt ;;
    exfat-fuse) mount.exfat-fuse -o "$1" "$2" /mnt ;;
    *) mount -t "$FS" -o "$1" "$2" /mnt ;;
  esac
}

unmount_fs() {  # /mnt unmounted, and a FUSE daemon gone with all it wrote
  umount /mnt || return 1
  while pidof ntfs-3g mount.exfat-fuse >/dev/null; do
    sleep 0.05
  done
}

fs_check() {  # the file system's own check, changing nothing
  case "$FS" in
    ext4) e2fsck -fn "$1" ;;
    xfs) xfs_repair -n "$1" ;;
    btrfs) btrfs check --readonly "$1" ;;
    f2fs) fsck.f2fs --dry-run "$1" ;;
    vfat) fsck.fat -n "$1" ;;
    exfat|exfat-fuse) fsck.exfat -n "$1" ;;
    ntfs3|ntfs-3g) ntfsfix -n "$1" ;;
  esac
}

record() {  # scenario $1 (number $2): kind $3, recording $4, file to join $5
  dev=$(disk "$2" 0)
  log=$(disk "$2" 1)
  size=$(blockdev --getsz "$dev")
  dmsetup create "lw$2" --table "0 $size log-writes $dev $log" || return 1
  target="/dev/mapper/lw$2"
  if [ "$3" = failing ]; then
    # The file system on a device of its own above the log, which the run
    # turns into one that refuses every write (dm-flakey's error_writes):
    # the log holds what the disk took, as a disk that fails keeps it.
    dmsetup create "fl$2" --table "0 $size linear $target 0" || return 1
    target="/dev/mapper/fl$2"
  fi
  mount_fs rw "$target" || return 1
  cp -R "/data/$4/." /mnt/ || return 1
  if [ "$3" = join-by-user ]; then
    chown -R 65534:65534 /mnt || return 1
  fi
  if [ "$3" = failed ]; then
    # A disk too full for the join, so that the run fails while writing
    # it: room for half of it kept by a file, the rest filled up (as far
    # as root may, reserved blocks too), the room then given back.
    keep=$(( $(wc -c <"/data/$1.expected") / 1024 / 2 ))
    dd if=/dev/zero of=/mnt/room.bin bs=1024 count="$keep" 2>/dev/null
    dd if=/dev/zero of=/mnt/filler.bin bs=65536 2>/dev/null
    sync
    rm /mnt/room.bin
  fi
  # Everything on the disk before the run: sync writes it, but on some
  # file systems (vfat) issues no flush, so the disk's cache could still
  # lose it; each file's fsync ends with one.
  sync
  find /mnt -type f | while read -r file; do sync -d "$file"; done
  dmsetup message "lw$2" 0 mark setup || return 1
  cd /mnt
  if [ "$3" = killed ]; then
    # Killed (SIGKILL) by the preloaded quirks once 3 MB of the join are
    # written: the same point in every run, well before the output is named
    # (a kill from here, after polling, can come after the naming on a
    # fast machine).
    LD_PRELOAD=/opt/logweld/quirks.so LOGWELD_KILL_AFTER=3000000 \
      /opt/logweld/logweld "$5" </dev/null >"/host/$1.out" 2>&1
    status=$?
    if [ "$status" = 137 ]; then
      echo "killed after writing 3000000 bytes or more" >>"/host/$1.out"
      status=killed
    else
      status="not killed: ended with $status"
    fi
  elif [ "$3" = failing ]; then
    # The disk refuses every write from the point where 3 MB of the join
    # are written (the preloaded quirks run the switch, then the program
    # goes on): the same point in every run, the output not yet named.
    # dmsetup resume freezes the file system first, which writes what the
    # run had written by then: the disk fails from there on.
    LD_PRELOAD=/opt/logweld/quirks.so LOGWELD_COMMAND_AFTER=3000000 \
      LOGWELD_COMMAND="dmsetup load fl$2 --table '0 $size flakey \
/dev/mapper/lw$2 0 0 1 1 error_writes' && dmsetup resume fl$2" \
      /opt/logweld/logweld "$5" </dev/null >"/host/$1.out" 2>&1
    status=$?
  elif [ "$3" = join-by-user ]; then
    # su leaves the user no capability: such a user may not link a
    # descriptor itself before Linux 6.10.
    echo | su -p -s /bin/sh nobody -c "/opt/logweld/logweld '$5'" \
      >"/host/$1.out" 2>&1
    status=$?
    echo "Playfile.log's owner: $(stat -c %u Playfile.log)" >>"/host/$1.out"
  else
    echo | /opt/logweld/logweld "$5" >"/host/$1.out" 2>&1
    status=$?
  fi
  cd /
  echo "$status" >"/host/$1.status"
  case "$status" in
    0) mark=exit0 ;;
    killed) mark=killed ;;
    *) mark=failed ;;
  esac
  # Each mark's own outcome is the host's to judge too: it also finds the
  # marks in the log, and a scenario without one fails.
  dmsetup message "lw$2" 0 mark "$mark" ||
    echo "the mark $mark could not be written" >>"/host/$1.out"
  unmount_fs || return 1
  if [ "$3" = failing ]; then
    dmsetup remove "fl$2" || return 1
  fi
  dmsetup message "lw$2" 0 mark unmounted ||
    echo "the mark unmounted could not be written" >>"/host/$1.out"
  dmsetup remove "lw$2"
}

judge_check() {  # the file system's own check of the state: its problem
  fs_check /dev/mapper/snap >/tmp/check.txt 2>&1
  code=$?
  [ "$code" = 0 ] && return
  # A failed check passes only where its exit code is one the host's table
  # allows for what a power cut leaves on any disk of the kind, and every
  # line it said is on that table too: never a failure that says nothing.
  if [ ! -s /tmp/check.txt ]; then
    echo "; $FS's check failed (exit $code) and said nothing"
  elif ! grep -qx "$code" /data/benign-check-codes; then
    echo "; $FS's check failed (exit $code; its words in guest.log)"
  elif grep -Evq -f /data/benign-check-lines /tmp/check.txt; then
    echo "; $FS's check failed (its words in guest.log)"
  else
    return
  fi
  {
    echo "== $scenario $name: $FS's check, exit $code"
    cat /tmp/check.txt
  } >&2
}

check_state() {  # one line of the plan: NAME PREFIX SUBSET EXPECT TEMP
  name=$1 prefix=$2 subset=$3 expect=$4 temp=$5
  if [ "$prefix" -gt "$applied" ]; then
    replay_log apply "$log" "$dev" "$applied-$prefix" || return 1
    applied=$prefix
  fi
  dm_table create snap "$size" snapshot "$dev" /dev/ram0 N 8 || return 1
  if [ "$subset" != - ]; then
    replay_log apply "$log" /dev/mapper/snap "$subset" || return 1
  fi
  problems=""
  repaired=""
  mount_fs ro /dev/mapper/snap >/tmp/mount.txt 2>&1
  mounted=$?
  if [ "$mounted" != 0 ] && [ "$FS" = ntfs-3g ] &&
      grep -q 'MFTMirr does not match \$MFT' /tmp/mount.txt; then
    # ntfs-3g refuses a volume whose first records' mirror a cut left
    # behind, whatever wrote them, until ntfsfix has mended the mirror: as
    # a user would, then checked as any other state, and counted apart.
    ntfsfix /dev/mapper/snap >/tmp/ntfsfix.txt 2>&1
    mount_fs ro /dev/mapper/snap >/tmp/mount.txt 2>&1
    mounted=$?
    repaired=" after ntfsfix"
  fi
  if [ "$mounted" = 0 ]; then
    # Every record file byte for byte as it was (one compare of them all).
    set --
    while read -r file; do
      set -- "$@" "/mnt/$file" "/data/$recording/$file"
    done <"/data/$recording.files"
    same_files "$@" >/tmp/same.txt 2>&1
    case $? in
      0) ;;
      1) problems="$problems; record files changed or missing:$(
           sed 's|^[a-z]* /mnt/| |' /tmp/same.txt | tr '\n' ' ')" ;;
      *) problems="$problems; the record files could not be compared:$(
           tr '\n' ' ' </tmp/same.txt)" ;;
    esac
    if [ -e /mnt/Playfile.log ]; then
      if [ "$expect" = none ]; then
        problems="$problems; a Playfile.log after a run that did not finish"
      elif ! same_files /mnt/Playfile.log "/data/$scenario.expected" \
          >/dev/null 2>&1; then
        problems="$problems; Playfile.log is not the join"
      fi
    elif [ "$expect" = whole ]; then
      problems="$problems; no Playfile.log after the run said it was done"
    fi
    if [ "$temp" = notemp ] && ls /mnt | grep -q '^Playfile\.log\..*\.tmp$'
    then
      problems="$problems; a temporary file: $(ls /mnt | grep '\.tmp$')"
    fi
    unmount_fs || problems="$problems; it does not unmount"
    problems="$problems$(judge_check)"
  else
    problems="$problems; does not mount: $(tr '\n' ' ' </tmp/mount.txt)"
  fi
  dm_table remove snap || problems="$problems; the state's snapshot stays"
  if [ -z "$problems" ]; then
    echo "PASS $name$repaired" >>"/host/results-$scenario.txt"
  else
    echo "FAIL $name${problems#;}" | sed 's/FAIL \([^ ]*\) /FAIL \1: /' \
      >>"/host/results-$scenario.txt"
  fi
}

check() {  # scenario $1 (number $2) against the host's plan for it
  scenario=$1
  recording=$3
  dev=$(disk "$2" 0)
  log=$(disk "$2" 1)
  size=$(blockdev --getsz "$dev")
  applied=0
  : >"/host/results-$scenario.txt"
  while read -r line; do
    check_state $line || echo "FAIL broken: could not play $line" \
      >>"/host/results-$scenario.txt"
  done <"/host/plan-$scenario.txt"
}

run_job() {
  cp -R /host/data/. /data/
  number=0
  for scenario in $SCENARIOS; do
    eval "described=\$SCENARIO_$scenario"
    set -- $described
    if [ "$JOB" = record ]; then
      record "$scenario" "$number" "$@" || echo "could not record" \
        >"/host/$scenario.status"
    else
      check "$scenario" "$number" "$2" || echo "FAIL broken: check stopped" \
        >>"/host/results-$scenario.txt"
    fi
    number=$((number + 1))
  done
}

run_job >/host/guest.log 2>&1
echo done >/host/finished
sync
poweroff -f
