#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and starts the product.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build="$root/build/release"
"$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTD_BUILD_TESTS=OFF
if [ -x "$build/Tarveldrive/tarveldrive" ]; then
  exec "$build/Tarveldrive/tarveldrive" "$@"
fi
echo "The application is not built yet. Built:"
find "$build" -maxdepth 3 \( -name '*.a' -o -type f -executable -name 'tarveldrive*' \) -printf '  %P\n' | sort
