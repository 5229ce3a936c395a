#!/bin/sh
# The README's first command on a truly fresh Debian 12, as a new user
# meets it, and the .deb there:
#
#   tools/fresh_debian.sh [PACKAGE.deb]
#   tools/fresh_debian.sh --make-test
#
# 1. A minimal Debian root (mmdebstrap --variant=apt) from the package
#    sources this machine's apt is set up with, kept in build-fresh/ for
#    the rest of the run.
# 2. In it, as root, only the install line the README gives; then, as a
#    normal user with a normal user's PATH, `make demo` in a copy of this
#    tree: it must join the example.
# 3. With a package: it is installed there, and the same user joins the
#    example with the installed program; the join must be byte for byte
#    the demo's, and the trace must land in the user's state folder.
# With --make-test, instead of 3: the README's second command, `make deps`
# as root, then `make test` as the normal user (some twenty minutes).
#
# Needs root (to make the root and enter it) and mmdebstrap.
set -eu
cd "$(dirname "$0")/.."
package=${1:-}
make_test=false
if [ "$package" = --make-test ]; then
  make_test=true
  package=
fi
work=$PWD/build-fresh
root=$work/root
tarball=$work/debian12.tar
user_id=1000

say() { echo "fresh-debian: $*"; }
fail() { echo "fresh-debian: FAILED: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || fail "needs root, to make a root file system"
command -v mmdebstrap >/dev/null ||
  fail "mmdebstrap is missing: as root, run apt-get install mmdebstrap"
mkdir -p "$work"

# The README's install line: the command in backquotes after "as root:".
install_line=$(python3 - <<'EOF'
import re
text = open("README.md", encoding="utf-8").read()
found = re.search(r"as root: `([^`]*)`", text)
print(" ".join(found.group(1).split()) if found else "")
EOF
)
[ -n "$install_line" ] || fail "no install line (as root: \`...\`) in README.md"

if [ ! -f "$tarball" ]; then
  # This machine's own Debian sources (deb822 stanzas and one-line
  # entries of its release), and the apt settings it reaches them with.
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  python3 - "$codename" > "$work/sources" <<'EOF'
import glob, sys
codename = sys.argv[1]
for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
    for stanza in open(path).read().split("\n\n"):
        fields = dict(line.split(":", 1) for line in stanza.splitlines()
                      if ":" in line and not line.startswith(("#", " ")))
        suites = fields.get("Suites", "").split()
        if any(s.split("-")[0] == codename for s in suites) and \
                fields.get("Enabled", "yes").strip() != "no":
            print("\n".join(line for line in stanza.splitlines()
                            if not line.startswith("#")) + "\n")
for path in ["/etc/apt/sources.list"] + sorted(
        glob.glob("/etc/apt/sources.list.d/*.list")):
    try:
        lines = open(path).read().splitlines()
    except OSError:
        continue
    for line in lines:
        words = line.split()
        if words[:1] == ["deb"] and codename in " ".join(words[1:4]):
            print(line + "\n")
EOF
  [ -s "$work/sources" ] || fail "no $codename package source in /etc/apt"
  set --
  for option in Acquire::Check-Valid-Until Acquire::Check-Date \
      Acquire::http::Proxy Acquire::https::Proxy; do
    value=$(apt-config dump "$option" | sed -n "s/^$option \"\(.*\)\";$/\1/p")
    if [ -n "$value" ]; then
      set -- "$@" "--aptopt=$option \"$value\""
    fi
  done
  say "making a minimal Debian $codename root"
  # mmdebstrap takes a name ending in .tar for a tarball, anything else
  # for a folder.
  rm -rf "$work/making.tar"
  mmdebstrap --quiet --variant=apt "$@" "$codename" "$work/making.tar" \
    "$work/sources"
  mv "$work/making.tar" "$tarball"
fi

rm -rf "$root"
mkdir -p "$root"
tar -xf "$tarball" -C "$root"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# /dev/fuse as Debian opens it, to every user.
mknod -m 0666 "$root/dev/fuse" c 10 229
chroot "$root" useradd --uid "$user_id" --create-home --shell /bin/sh newcomer
home=$root/home/newcomer
mkdir "$home/logweld"
git ls-files -z --cached --others --exclude-standard |
  tar --null -T - -cf - | tar -xf - -C "$home/logweld"
chown -R "$user_id:$user_id" "$home/logweld"

# Runs a command in the root as the user IDS (UID:GID; root: 0:0), in
# a mount namespace of its own made the root's with pivot_root, so that the
# command may make user namespaces there as on a machine of its own (a
# chroot may not), with /proc, /sys, /dev/shm and /dev/pts its own too.
in_root_as() {
  unshare --mount --pid --fork --kill-child sh -c '
    set -e
    root=$0 ids=$1
    shift
    mount --make-rprivate /
    mount --bind "$root" "$root"
    mount -t proc proc "$root/proc"
    mount -t sysfs -o ro sysfs "$root/sys"
    mount -t tmpfs -o mode=1777 shm "$root/dev/shm"
    mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts \
      "$root/dev/pts"
    mount --bind "$root/dev/pts/ptmx" "$root/dev/ptmx"
    mkdir -p "$root/.host"
    cd "$root"
    pivot_root . .host
    cd /
    /.host/usr/bin/umount -l /.host
    rmdir /.host
    exec setpriv --reuid="${ids%:*}" --regid="${ids#*:}" --clear-groups \
      "$@"' "$root" "$@"
}
in_root() {
  in_root_as 0:0 "$@"
}
# As the new user, with a normal user's environment and PATH.
as_user() {
  in_root_as "$user_id:$user_id" env -i HOME=/home/newcomer \
    USER=newcomer LOGNAME=newcomer LANG=C.UTF-8 \
    PATH=/usr/local/bin:/usr/bin:/bin:/usr/games "$@"
}

say "as root, the README's line: $install_line"
in_root env DEBIAN_FRONTEND=noninteractive sh -c "$install_line" \
  > "$work/install.log" 2>&1 </dev/null ||
  { tail -20 "$work/install.log"; fail "the README's install line failed"; }

say "as a normal user: make demo"
as_user sh -c 'cd ~/logweld && make demo' > "$work/demo.log" 2>&1 </dev/null ||
  { tail -30 "$work/demo.log"; fail "make demo failed"; }
demo_join=$home/logweld/build-demo/demo/Playfile.log
[ -f "$demo_join" ] || fail "make demo wrote no Playfile.log"
grep "^Joined recording" "$work/demo.log" || fail "make demo joined nothing"

if $make_test; then
  say "as root: make deps"
  in_root sh -c 'cd /home/newcomer/logweld && make deps' \
    > "$work/deps.log" 2>&1 </dev/null ||
    { tail -20 "$work/deps.log"; fail "make deps failed"; }
  say "as a normal user: make test"
  as_user sh -c 'cd ~/logweld && make test' > "$work/test.log" 2>&1 \
    </dev/null || { tail -40 "$work/test.log"; fail "make test failed"; }
  grep -E "tests passed|^== " "$work/test.log"
fi

if [ -n "$package" ]; then
  say "installing $(basename "$package") and joining the example with it"
  cp "$package" "$root/tmp/logweld.deb"
  in_root env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y /tmp/logweld.deb > "$work/package.log" 2>&1 \
    </dev/null || { tail -20 "$work/package.log"; fail "installing failed"; }
  as_user sh -c 'cp -R ~/logweld/examples/recording ~/rec && cd ~/rec &&
    echo | logweld Record005.log' > "$work/installed.log" 2>&1 ||
    { cat "$work/installed.log"; fail "the installed program failed"; }
  cmp "$home/rec/Playfile.log" "$demo_join" ||
    fail "the installed program's join differs from the demo's"
  [ -f "$home/.local/state/logweld/SpliceTrace.txt" ] ||
    fail "no trace in ~/.local/state/logweld"
  [ ! -e "$root/usr/bin/SpliceTrace.txt" ] || fail "a trace in /usr/bin"
  say "the installed program joined the example as the demo did"
fi
rm -rf "$root"
say "passed"
