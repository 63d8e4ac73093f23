#!/usr/bin/env bash
# Installs Debian packages with apt-get, as root, without starting any system service:
# the drive runs as the user's own programs, and the tests start private servers of
# their own (an sshd on 127.0.0.1 among them). While apt-get runs, a policy-rc.d
# refuses every service start; a policy-rc.d the machine already had is put back
# afterwards, whatever happened. The system SSH service, which installing
# openssh-server enables at boot, is disabled again when this install is what
# enabled it: a machine that already ran one keeps it as it was.
# usage: scripts/apt-install.sh <package>...   (as root; install-deps.sh calls it)
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 <package>..." >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "apt-install: run it as root (sudo $0 ...)" >&2; exit 2; }

# Packages whose system service the project never wants running: "package:service".
programOnly=(openssh-server:ssh)

policy=/usr/sbin/policy-rc.d
saved=""
ours=0
restorePolicy() {
  [ "$ours" -eq 0 ] || rm -f "$policy"
  [ -z "$saved" ] || mv -f "$saved" "$policy"
  ours=0
  saved=""
}
trap restorePolicy EXIT
trap 'exit 130' INT TERM HUP

# Whether a service starts at boot: a systemd wants-link (service or socket), a
# System V start link, or a runit service link.
enabled() {
  local name=$1 link
  for link in /etc/systemd/system/*.wants/"$name".service /etc/systemd/system/*.wants/"$name".socket \
    /etc/rc[2345].d/S[0-9][0-9]"$name" /etc/runit/runsvdir/default/"$name"; do
    [ -L "$link" ] && return 0
  done
  return 1
}

# Disables the way each init system would start it at boot, the way that package
# upgrades respect (they re-enable only what was enabled).
disable() {
  local name=$1
  if command -v deb-systemd-helper >/dev/null; then
    deb-systemd-helper disable "$name.service" "$name.socket" >/dev/null 2>&1 || true
  fi
  if [ -x "/etc/init.d/$name" ] && command -v update-rc.d >/dev/null; then
    update-rc.d "$name" disable >/dev/null 2>&1 || true
  fi
  # runit keeps an administrator's "off" as a link named with a leading dot.
  local runit=/etc/runit/runsvdir/default
  if [ -L "$runit/$name" ]; then mv -f "$runit/$name" "$runit/.$name"; fi
}

toDisable=()
for entry in "${programOnly[@]}"; do
  package=${entry%%:*}
  service=${entry#*:}
  for wanted in "$@"; do
    if [ "$wanted" = "$package" ] && ! enabled "$service"; then toDisable+=("$service"); fi
  done
done

if [ -e "$policy" ] || [ -L "$policy" ]; then
  saved=$(mktemp "$policy.saved-XXXXXX")
  mv -f "$policy" "$saved"
fi
ours=1
printf '#!/bin/sh\n# Put here by apt-install.sh for one install: no service starts.\nexit 101\n' >"$policy.new"
chmod 755 "$policy.new"
mv -f "$policy.new" "$policy"

status=0
apt-get update -qq || status=$?
if [ "$status" -eq 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" || status=$?
fi
restorePolicy

# Also after a failed install: a package configured before the failure is enabled.
for service in "${toDisable[@]}"; do
  disable "$service"
  if enabled "$service"; then
    echo "apt-install: the system service $service is still enabled at boot; disable it with:" \
      "systemctl disable $service (or update-rc.d $service disable)" >&2
    [ "$status" -ne 0 ] || status=1
  fi
done
exit "$status"
