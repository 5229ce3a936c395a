#!/bin/busybox sh
# The test machine's first and only process (its /init). It mounts the
# host's job folder (9p, tag "host"), does the job that job.sh there names,
# writes what it saw into that folder and powers the machine off.
#
#   record: for each scenario, a disk under log-writes (every block write
#           logged, with its flush flags), the recording copied and synced,
#           the mark "setup", the program's run, a mark after it (exit0,
#           failed or killed), the unmount and the mark "unmounted"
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
. /host/job.sh

disk() {  # the disk of scenario $1: its file system ($2 = 0) or log ($2 = 1)
  letters=abcdefghijklmnop
  n=$(( $1 * 2 + $2 ))
  echo "/dev/vd$(echo "$letters" | cut -c$((n + 1)))"
}

mount_options() {
  case "$FS" in
    vfat|exfat) echo "-o $1,iocharset=utf8" ;;
    *) echo "-o $1" ;;
  esac
}

fs_check() {  # the file system's own check, changing nothing
  case "$FS" in
    ext4) e2fsck -fn "$1" ;;
    xfs) xfs_repair -n "$1" ;;
    btrfs) btrfs check --readonly "$1" ;;
    f2fs) fsck.f2fs --dry-run "$1" ;;
    vfat) fsck.fat -n "$1" ;;
    exfat) fsck.exfat -n "$1" ;;
    ntfs3) ntfsfix -n "$1" ;;
  esac
}

record() {  # scenario $1 (number $2): kind $3, recording $4, file to join $5
  dev=$(disk "$2" 0)
  log=$(disk "$2" 1)
  size=$(blockdev --getsz "$dev")
  dmsetup create "lw$2" --table "0 $size log-writes $dev $log" || return 1
  mount -t "$FS" $(mount_options rw) "/dev/mapper/lw$2" /mnt || return 1
  cp -R "/data/$4/." /mnt/ || return 1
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
  dmsetup message "lw$2" 0 mark setup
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
  else
    echo | /opt/logweld/logweld "$5" >"/host/$1.out" 2>&1
    status=$?
  fi
  cd /
  echo "$status" >"/host/$1.status"
  case "$status" in
    0) dmsetup message "lw$2" 0 mark exit0 ;;
    killed) dmsetup message "lw$2" 0 mark killed ;;
    *) dmsetup message "lw$2" 0 mark failed ;;
  esac
  umount /mnt || return 1
  dmsetup message "lw$2" 0 mark unmounted
  dmsetup remove "lw$2"
}

check_state() {  # one line of the plan: NAME PREFIX SUBSET EXPECT TEMP
  name=$1 prefix=$2 subset=$3 expect=$4 temp=$5
  if [ "$prefix" -gt "$applied" ]; then
    replay_log apply "$log" "$dev" "$applied-$prefix" || return 1
    applied=$prefix
  fi
  dmsetup create snap --table "0 $size snapshot $dev /dev/ram0 N 8" ||
    return 1
  if [ "$subset" != - ]; then
    replay_log apply "$log" /dev/mapper/snap "$subset" || return 1
  fi
  problems=""
  if mount -t "$FS" $(mount_options ro) /dev/mapper/snap /mnt \
      2>/tmp/mount.txt; then
    while read -r file; do
      if ! cmp -s "/mnt/$file" "/data/$recording/$file"; then
        problems="$problems; record file $file changed or missing"
      fi
    done <"/data/$recording.files"
    if [ -e /mnt/Playfile.log ]; then
      if [ "$expect" = none ]; then
        problems="$problems; a Playfile.log after a run that did not finish"
      elif ! cmp -s /mnt/Playfile.log "/data/$scenario.expected"; then
        problems="$problems; Playfile.log is not the join"
      fi
    elif [ "$expect" = whole ]; then
      problems="$problems; no Playfile.log after the run said it was done"
    fi
    if [ "$temp" = notemp ] && ls /mnt | grep -q '^Playfile\.log\..*\.tmp$'
    then
      problems="$problems; a temporary file: $(ls /mnt | grep '\.tmp$')"
    fi
    umount /mnt
    # A failed check passes only where every line it said is one a power
    # cut leaves on any disk of the kind (the host's list).
    if ! fs_check /dev/mapper/snap >/tmp/check.txt 2>&1 &&
        grep -Evq -f /data/benign-check-lines /tmp/check.txt; then
      problems="$problems; $FS's check failed (its words in guest.log)"
      echo "== $scenario $name: $FS's check"
      cat /tmp/check.txt
    fi
  else
    problems="$problems; does not mount: $(tr '\n' ' ' </tmp/mount.txt)"
  fi
  dmsetup remove snap
  if [ -z "$problems" ]; then
    echo "PASS $name" >>"/host/results-$scenario.txt"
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
