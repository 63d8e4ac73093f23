#!/usr/bin/env bash
# The layering check against a copy of the sources: the copy passes, and each wrong
# include put into it (one at a time) fails the check with the file and the include
# named.
# usage: CheckLayersTest.sh <source root>
set -euo pipefail
source=$1
check="$source/scripts/check-layers.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/td-layers-XXXXXX")
trap 'rm -rf "$work"' EXIT

failed=0
mkdir -p "$work/tree"
for dir in TarvelCore tarveldrive_fs tarveldrive_mcp demo Tarveldrive; do cp -r "$source/$dir" "$work/tree/$dir"; done

if ! bash "$check" "$work/tree" >"$work/out" 2>&1; then
  echo "FAILED: the unchanged copy does not pass:"; cat "$work/out"; failed=1
fi

# Each case: the file to change (under the copy), the line put first in it, and the
# text the check must print.
cases=(
  "TarvelCore/Store/Item.h|#include \"DriveVolume/DriveVolume.h\"|TarvelCore/Store/Item.h:1 includes \"DriveVolume/DriveVolume.h\": DriveVolume is above Store"
  "TarvelCore/CloudAccess/Keychain.cpp|#include \"TarvelCore/Store/Paths.h\"|TarvelCore/CloudAccess/Keychain.cpp:1 includes \"TarvelCore/Store/Paths.h\": Store is above CloudAccess"
  "TarvelCore/Encryption/TDE1.h|  #  include <AccountBootstrap/AccountBootstrap.h>|TarvelCore/Encryption/TDE1.h:1 includes \"AccountBootstrap/AccountBootstrap.h\": AccountBootstrap is above Encryption"
  "TarvelCore/ChunkedReads/ChunkMath.cpp|#include \"UploadEngine/UploadEngine.h\"|includes \"UploadEngine/UploadEngine.h\": UploadEngine and ChunkedReads are peers on one layer"
  "TarvelCore/Platform/Database/Database.h|#include \"CloudRecords/DriveFile.h\"|TarvelCore/Platform/Database/Database.h:1 includes \"CloudRecords/DriveFile.h\": CloudRecords is above Platform"
  "TarvelCore/CloudStack/CloudStack.h|#include \"tarveldrive_fs/CoreBinding.h\"|includes \"tarveldrive_fs/CoreBinding.h\": tarveldrive_fs is above CloudStack"
  "TarvelCore/FileSystem/Clouds.h|#include \"tarveldrive_mcp/MountInfo.h\"|includes \"tarveldrive_mcp/MountInfo.h\": the MCP server stands apart from the core"
  "tarveldrive_mcp/main.cpp|#include \"Platform/Log.h\"|tarveldrive_mcp/main.cpp:1 includes \"Platform/Log.h\": the MCP server links no core code"
  "TarvelCore/Store/Settings.h|#include \"Tarveldrive/Model/Runtime/MainQueue.h\"|includes \"Tarveldrive/Model/Runtime/MainQueue.h\": Tarveldrive/Model is above Store"
  "Tarveldrive/Model/Runtime/MainQueue.h|#include \"Tarveldrive/Desktop/Mount/RunTool.h\"|includes \"Tarveldrive/Desktop/Mount/RunTool.h\": Tarveldrive/Desktop is above Tarveldrive/Model"
  "Tarveldrive/Model/Runtime/Clock.h|#include \"tarveldrive_fs/CoreBinding.h\"|includes \"tarveldrive_fs/CoreBinding.h\": tarveldrive_fs and Tarveldrive/Model are peers on one layer"
)
for c in "${cases[@]}"; do
  IFS='|' read -r file line expected <<<"$c"
  [ -f "$work/tree/$file" ] || { echo "FAILED: no file $file in the copy"; failed=1; continue; }
  cp "$work/tree/$file" "$work/kept"
  { echo "$line"; cat "$work/kept"; } >"$work/tree/$file"
  status=0
  bash "$check" "$work/tree" >"$work/out" 2>&1 || status=$?
  cp "$work/kept" "$work/tree/$file"
  if [ "$status" -ne 1 ] || ! grep -qF "$expected" "$work/out"; then
    echo "FAILED: $file with $line: exit $status, expected \"$expected\" in:"; cat "$work/out"; failed=1
  fi
done

# A core folder nobody put on a layer, and a listed folder that is gone.
mkdir "$work/tree/TarvelCore/Newcomer"
status=0
bash "$check" "$work/tree" >"$work/out" 2>&1 || status=$?
rmdir "$work/tree/TarvelCore/Newcomer"
if [ "$status" -ne 1 ] || ! grep -qF "TarvelCore/Newcomer is on no layer" "$work/out"; then
  echo "FAILED: an unlisted core folder passed (exit $status):"; cat "$work/out"; failed=1
fi
mkdir "$work/tree/Tarveldrive/Stray"
status=0
bash "$check" "$work/tree" >"$work/out" 2>&1 || status=$?
rmdir "$work/tree/Tarveldrive/Stray"
if [ "$status" -ne 1 ] || ! grep -qF "Tarveldrive/Stray is on no layer" "$work/out"; then
  echo "FAILED: an unlisted application folder passed (exit $status):"; cat "$work/out"; failed=1
fi
rm -rf "$work/tree/TarvelCore/Dropbox"
status=0
bash "$check" "$work/tree" >"$work/out" 2>&1 || status=$?
if [ "$status" -ne 1 ] || ! grep -qF "Dropbox is listed in scripts/check-layers.sh but does not exist" "$work/out"; then
  echo "FAILED: a missing listed folder passed (exit $status):"; cat "$work/out"; failed=1
fi

[ "$failed" -eq 0 ] && echo "the layering check refuses every wrong include tried"
exit "$failed"
