#!/bin/sh
# The Debian packages that building, testing, fuzzing and packaging need:
# the one list, used by `make deps`, `make test` and CI.
#
# Installs what is missing when run as root (apt-get update once, then
# apt-get install); otherwise names the one command to run and fails.
set -eu

# Installed without what they recommend.
plain="cmake make g++ clang libclang-rt-14-dev libgtest-dev googletest
  libbenchmark-dev python3 dpkg-dev file strace lintian mandoc
  fusefat dosfstools exfat-fuse exfatprogs python3-fusepy libxxhash-dev
  g++-s390x-linux-gnu qemu-user wixl msitools faketime tmux
  librsvg2-bin icoutils clang-format-14
  qemu-system-x86 busybox-static dmsetup kmod cpio xz-utils e2fsprogs
  xfsprogs btrfs-progs f2fs-tools ntfs-3g"
# The Windows cross compiler and Wine, with what they recommend.
with_recommends="g++-mingw-w64-x86-64-posix wine64"

missing() {
  for package in "$@"; do
    if ! dpkg-query -W -f '${Status}\n' "$package" 2>/dev/null |
        grep -q 'install ok installed'; then
      printf '%s ' "$package"
    fi
  done
}

if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "deps: not a Debian system; install the equivalents of:" \
       $plain $with_recommends >&2
  exit 1
fi
# shellcheck disable=SC2086
missing_plain=$(missing $plain)
# shellcheck disable=SC2086
missing_recommends=$(missing $with_recommends)
if [ -z "$missing_plain$missing_recommends" ]; then
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  # The very command root's run below amounts to, on one line.
  command="apt-get update"
  if [ -n "$missing_plain" ]; then
    command="$command && apt-get install -y --no-install-recommends"
    command="$command ${missing_plain% }"
  fi
  if [ -n "$missing_recommends" ]; then
    command="$command && apt-get install -y ${missing_recommends% }"
  fi
  echo "deps: missing Debian packages; as root, run:" >&2
  echo "  $command" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update
if [ -n "$missing_plain" ]; then
  # shellcheck disable=SC2086
  apt-get install -y --no-install-recommends $missing_plain
fi
if [ -n "$missing_recommends" ]; then
  # shellcheck disable=SC2086
  apt-get install -y $missing_recommends
fi
