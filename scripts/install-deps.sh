#!/usr/bin/env bash
# Installs the Debian packages listed in scripts/deps.d/*.txt that are missing and,
# with --test-clients, the npm packages of every test folder with a
# package-lock.json (only the tests use them: building and running the product
# needs no npm registry). With --runtime it installs only what building and running
# the drive needs: lines that start with "test:" (packages only the tests and
# benchmarks use) are left out.
# Packages are installed without starting their system services, and the system SSH
# server that the tests' openssh-server brings stays disabled (see apt-install.sh).
# --list prints the packages it would want, one a line, and installs nothing.
# usage: scripts/install-deps.sh [--runtime | --test-clients] [--list]
# Idempotent: does nothing (quickly) when everything is present.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

test_clients=0
runtime=0
list=0
for arg in "$@"; do
  case "$arg" in
    --test-clients) test_clients=1 ;;
    --runtime) runtime=1 ;;
    --list) list=1 ;;
    *) echo "install-deps: unknown option $arg (known: --runtime, --test-clients, --list)" >&2; exit 2 ;;
  esac
done
if [ "$runtime" -eq 1 ] && [ "$test_clients" -eq 1 ]; then
  echo "install-deps: --runtime and --test-clients exclude each other" >&2
  exit 2
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

# Comments go first; then a "test:" line is dropped (--runtime) or kept without its mark.
if [ "$runtime" -eq 1 ]; then
  marked='/^[[:space:]]*test:/d'
else
  marked='s/^[[:space:]]*test://'
fi
wanted=$(cat "$root"/scripts/deps.d/*.txt | sed -e 's/#.*//' -e "$marked" | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
if [ "$list" -eq 1 ]; then
  printf '%s\n' $wanted
  exit 0
fi
missing=()
for pkg in $wanted; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  "${sudo_cmd[@]}" "$root/scripts/apt-install.sh" "${missing[@]}"
fi

[ "$test_clients" -eq 1 ] || exit 0

# npm packages for test clients, pinned by each folder's lockfile (a
# benchmark's own packages are installed by its script, bench/run.d/). Some nodejs
# builds carry npm themselves and conflict with Debian's npm package, so it is
# installed only when the command is missing.
if ! command -v npm >/dev/null 2>&1 && find "$root" -name package-lock.json -not -path '*/node_modules/*' | grep -q .; then
  "${sudo_cmd[@]}" "$root/scripts/apt-install.sh" npm
fi
while IFS= read -r lock; do
  dir=$(dirname "$lock")
  stamp="$dir/node_modules/.td-installed"
  if [ ! -f "$stamp" ] || [ "$lock" -nt "$stamp" ]; then
    echo "npm ci in ${dir#"$root"/}"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error) && touch "$stamp"
  fi
done < <(find "$root" -name package-lock.json -not -path '*/node_modules/*' -not -path "$root/build*" \
  -not -path "$root/bench/*" 2>/dev/null)
