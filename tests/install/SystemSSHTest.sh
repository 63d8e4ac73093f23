#!/usr/bin/env bash
# The test command's install step leaves no system SSH server behind: on a machine
# with no SSH server, installing the test packages (scripts/install-deps.sh) leaves
# no sshd running and no ssh service enabled at boot, and it puts back the machine's
# own policy-rc.d.
#
# Each case runs on a stand-in machine: this machine's root seen through an overlay
# (writes go to memory) in private mount, process and network namespaces, with
# openssh-server purged and apt reading a local repository that holds the installed
# package repacked, so nothing reaches the network and nothing of the real machine
# changes; the namespaces end every process the case started. The stand-in boots
# nothing, so it gets an init and runlevel 2, as a booted machine has: a plain
# install then starts sshd and enables it, which the first case checks, so the
# other cases cannot pass by default.
#
# usage: SystemSSHTest.sh <checkout>   (exit 77: skipped; INSTALL_TEST_CASES="fresh ..."
# runs only the cases named)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

# --- On the stand-in machine (run by the namespace step, chrooted) -------------
if [ "${1:-}" = "--machine" ]; then
  kase=$2
  fail() {
    echo "FAILED ($kase): $*" >&2
    exit 1
  }
  # apt-get, its output shown only when it fails.
  apt() {
    DEBIAN_FRONTEND=noninteractive apt-get -y -qq -o Dpkg::Use-Pty=0 "$@" >/apt.log 2>&1 && return 0
    tail -n 20 /apt.log >&2
    return 1
  }
  enabled() {
    local link
    for link in /etc/systemd/system/*.wants/ssh.service /etc/systemd/system/*.wants/ssh.socket \
      /etc/rc[2345].d/S[0-9][0-9]ssh /etc/runit/runsvdir/default/ssh; do
      if [ -L "$link" ]; then
        echo "$link"
        return 0
      fi
    done
    return 1
  }
  # A running sshd: a process of that name here, or anything listening on port 22.
  running() {
    local p
    for p in /proc/[0-9]*; do
      if [ "$(cat "$p/comm" 2>/dev/null)" = sshd ]; then
        echo "process ${p#/proc/}"
        return 0
      fi
    done
    if awk '$4 == "0A" && $2 ~ /:0016$/ { found = 1 } END { exit !found }' /proc/net/tcp /proc/net/tcp6; then
      echo "a listener on port 22"
      return 0
    fi
    return 1
  }
  policy=/usr/sbin/policy-rc.d
  rm -f "$policy"
  apt update || fail "apt-get update failed"
  apt purge openssh-server || fail "openssh-server could not be purged"
  if where=$(enabled); then fail "ssh is still enabled after the purge: $where"; fi

  case "$kase" in
    plain)
      apt install --no-install-recommends openssh-server || fail "apt-get install failed"
      running >/dev/null || fail "a plain install started no sshd here: this stand-in shows nothing"
      enabled >/dev/null || fail "a plain install enabled no ssh service here: this stand-in shows nothing"
      ;;
    fresh | ownPolicy)
      if [ "$kase" = ownPolicy ]; then
        printf '#!/bin/sh\n# the machine'"'"'s own policy\nexit 0\n' >"$policy"
        chmod 750 "$policy"
        cp -a "$policy" /policy.before
      fi
      /td-checkout/scripts/install-deps.sh >/install.log 2>&1 || { cat /install.log >&2; fail "install-deps.sh failed"; }
      [ "$(dpkg-query -W -f='${Status}' openssh-server)" = "install ok installed" ] || fail "openssh-server not installed"
      [ -x /usr/sbin/sshd ] || fail "no sshd program for the tests' private servers"
      if what=$(running); then fail "the install left an SSH server running: $what"; fi
      if where=$(enabled); then fail "the install left ssh enabled at boot: $where"; fi
      if [ "$kase" = ownPolicy ]; then
        cmp -s "$policy" /policy.before || fail "the machine's own policy-rc.d was not put back"
        [ "$(stat -c %a "$policy")" = 750 ] || fail "the machine's own policy-rc.d lost its mode"
      else
        [ ! -e "$policy" ] || fail "the install left a policy-rc.d behind"
      fi
      ls /usr/sbin | grep -q '^policy-rc\.d\.' && fail "the install left a saved policy-rc.d behind"
      ;;
    enabledBefore)
      # An administrator's ssh: enabled, then the package removed with its settings kept.
      printf '#!/bin/sh\nexit 101\n' >"$policy"
      chmod 755 "$policy"
      apt install --no-install-recommends openssh-server || fail "apt-get install failed"
      rm -f "$policy"
      apt remove openssh-server || fail "apt-get remove failed"
      enabled >/dev/null || fail "the removed ssh is not enabled any more: this case shows nothing"
      /td-checkout/scripts/install-deps.sh >/install.log 2>&1 || { cat /install.log >&2; fail "install-deps.sh failed"; }
      if what=$(running); then fail "the install started an SSH server: $what"; fi
      enabled >/dev/null || fail "the install disabled an ssh service it had not enabled"
      ;;
    *) fail "unknown case" ;;
  esac
  echo "passed: $kase"
  exit 0
fi

# --- In the namespaces (pid 1 here): build the stand-in and enter it -----------
if [ "${1:-}" = "--namespace" ]; then
  kase=$2
  work=$3
  checkout=$4
  m="$work/ns/merged"
  mkdir -p "$work/ns"
  mount -t tmpfs tmpfs "$work/ns"
  mkdir "$work/ns/upper" "$work/ns/work" "$m"
  mount -t overlay overlay -o "lowerdir=/,upperdir=$work/ns/upper,workdir=$work/ns/work" "$m"
  mount -t proc proc "$m/proc"
  mount --bind /dev "$m/dev"
  mount -t tmpfs tmpfs "$m/run"
  mount -t tmpfs tmpfs "$m/tmp"
  mkdir -p "$m/td-repo" "$m/td-checkout"
  cp "$work/repo/"* "$m/td-repo/"
  cp -a "$checkout/scripts" "$m/td-checkout/"
  cp "$here/SystemSSHTest.sh" "$m/td-test.sh"
  rm -rf "$m/etc/apt/sources.list.d"
  mkdir "$m/etc/apt/sources.list.d"
  echo "deb [trusted=yes] file:/td-repo ./" >"$m/etc/apt/sources.list"
  # What a booted machine has: an init, and a runlevel that invoke-rc.d can read.
  [ -e "$m/sbin/init" ] || printf '#!/bin/sh\nexit 0\n' >"$m/sbin/init"
  rm -f "$m/sbin/runlevel"
  # Not what is tested, and slow: the manual page index.
  rm -f "$m/var/lib/man-db/auto-update"
  printf '#!/bin/sh\necho N 2\n' >"$m/sbin/runlevel"
  chmod 755 "$m/sbin/init" "$m/sbin/runlevel"
  # Pid 1 itself enters the stand-in, so its services do not see a chroot.
  exec chroot "$m" /bin/bash /td-test.sh --machine "$kase"
fi

# --- On this machine -------------------------------------------------------------
[ $# -eq 1 ] || { echo "usage: $0 <checkout>" >&2; exit 2; }
checkout=$(cd "$1" && pwd)
skip() {
  echo "skipped: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "needs root"
for tool in unshare chroot dpkg-deb dpkg-scanpackages apt-get; do
  command -v "$tool" >/dev/null || skip "$tool is missing"
done
[ "$(dpkg-query -W -f='${Status}' openssh-server 2>/dev/null || true)" = "install ok installed" ] ||
  skip "openssh-server is not installed here (scripts/install-deps.sh installs it)"
# Every other package the install step wants is here, so only openssh-server is new.
while IFS= read -r package; do
  [ "$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)" = "install ok installed" ] ||
    skip "$package is not installed here; run scripts/install-deps.sh first"
done < <("$checkout/scripts/install-deps.sh" --list)
unshare -m -n -p -f --mount-proc sh -c 'mount -t tmpfs tmpfs /mnt && mkdir /mnt/u /mnt/w /mnt/m &&
  mount -t overlay overlay -o lowerdir=/,upperdir=/mnt/u,workdir=/mnt/w /mnt/m' 2>/dev/null ||
  skip "private namespaces with an overlay of / cannot be made here"

work=$(mktemp -d "${TMPDIR:-/tmp}/td-install-test-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/repo"
"$here/repack-installed.sh" openssh-server "$work/repo"
(cd "$work/repo" && dpkg-scanpackages . /dev/null >Packages 2>/dev/null)

status=0
for kase in ${INSTALL_TEST_CASES:-plain fresh ownPolicy enabledBefore}; do
  started=$SECONDS
  if unshare -m -n -p -f --mount-proc bash "$here/SystemSSHTest.sh" --namespace "$kase" "$work" "$checkout"; then
    echo "($((SECONDS - started)) s)"
  else
    status=1
  fi
done
exit "$status"
