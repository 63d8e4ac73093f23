#!/usr/bin/env bash
# Checks that every #include between the program's folders points down the layers
# below: a folder may include its own headers and those of any folder on a lower
# line; folders on one line are peers and never include each other. The MCP server
# stands apart: it includes no core code but the headers it is allowed, and only the
# programs may use its pieces. The desktop application's layers (Tarveldrive/<layer>)
# stand above the whole core: its model beside the other programs, the desktop
# adapters and the views (peers) above the model, the program itself on top.
# Prints each file and include that points up or sideways, and exits 1 if any does.
# usage: scripts/check-layers.sh [source root]   (default: this checkout)
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}

# Lowest first. Core folders (under TarvelCore/) are named as their headers are
# included; the programs by their top-level folder.
layers=(
  "Platform"
  "Encryption"
  "CloudRecords"
  "CloudAccess"
  "Store"
  "GoogleDrive"
  "Dropbox"
  "SFTP"
  "AccountBootstrap ChunkedReads UploadEngine"
  "DriveVolume"
  "CloudStack FileSystem"
  "tarveldrive_fs demo Tarveldrive/Model"
  "Tarveldrive/Desktop Tarveldrive/Views"
  "Tarveldrive/App"
)
programs=(tarveldrive_fs demo)
# The application's layers, by folder under Tarveldrive/; those not written yet may
# be missing.
app=Tarveldrive
appLater=("Tarveldrive/Views" "Tarveldrive/App")
mcp=tarveldrive_mcp
mcpAllowed=("TarvelCore/Platform/DefaultMountPoint.h")

declare -A rank=()
for i in "${!layers[@]}"; do
  for folder in ${layers[$i]}; do rank[$folder]=$i; done
done

failures=0
fail() {
  echo "check-layers: $*" >&2
  failures=$((failures + 1))
}

isProgram() {
  local p
  for p in "${programs[@]}" "$mcp"; do [ "$1" = "$p" ] && return 0; done
  return 1
}

# Where a folder's sources are.
placeOf() {
  if isProgram "$1" || [ "${1%%/*}" = "$app" ]; then echo "$root/$1"; else echo "$root/TarvelCore/$1"; fi
}

mayBeMissing() {
  local f
  for f in "${appLater[@]}"; do [ "$1" = "$f" ] && return 0; done
  return 1
}

# Sets `target` to the folder an include path names ("Store/Paths.h",
# "TarvelCore/Store/Paths.h", "tarveldrive_fs/FuseAdapter.h"), or to nothing for a
# header of no folder here (system, generated, the tests' fakes).
folderOf() {
  local first=${1%%/*} rest=${1#*/}
  target=""
  [ "$first" = "$1" ] && return 0
  if [ "$first" = TarvelCore ]; then
    first=${rest%%/*}
    [ "$first" = "$rest" ] && return 0
  elif [ "$first" = "$app" ]; then
    [ "${rest%%/*}" = "$rest" ] && return 0
    first="$app/${rest%%/*}"
  fi
  if [ -n "${rank[$first]+set}" ] || [ "$first" = "$mcp" ]; then target=$first; fi
}

# Every core folder stands on a line, and every listed folder exists.
for dir in "$root"/TarvelCore/*/; do
  name=$(basename "$dir")
  [ -n "${rank[$name]+set}" ] || fail "TarvelCore/$name is on no layer: add it to the layers in scripts/check-layers.sh"
done
for dir in "$root/$app"/*/; do
  [ -d "$dir" ] || continue
  name="$app/$(basename "$dir")"
  [ -n "${rank[$name]+set}" ] || fail "$name is on no layer: add it to the layers in scripts/check-layers.sh"
done
for folder in "${!rank[@]}" "$mcp"; do
  [ -d "$(placeOf "$folder")" ] || mayBeMissing "$folder" ||
    fail "${folder} is listed in scripts/check-layers.sh but does not exist"
done

# Each include of one folder's sources, as "file:line:include path".
includesOf() {
  local place
  place=$(placeOf "$1")
  [ -d "$place" ] || return 0
  grep -rnE --include='*.h' --include='*.hpp' --include='*.c' --include='*.cpp' \
    '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<][^">]+[">]' "$place" |
    sed -E 's/^([^:]+:[0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]*["<]([^">]+)[">].*/\1:\2/' || true
}

# The MCP server's headers are not ranked: `mcpAllowed` alone says what it may include.
mcpMayInclude() {
  local header
  for header in "${mcpAllowed[@]}"; do [ "$1" = "$header" ] && return 0; done
  return 1
}

for folder in "${!rank[@]}" "$mcp"; do
  while IFS= read -r hit; do
    [ -n "$hit" ] || continue
    path=${hit##*:}
    where=${hit%:*}
    where=${where#"$root"/}
    folderOf "$path"
    [ -z "$target" ] || [ "$target" = "$folder" ] && continue
    if [ "$folder" = "$mcp" ]; then
      mcpMayInclude "$path" || fail "$where includes \"$path\": the MCP server links no core code"
    elif [ "$target" = "$mcp" ]; then
      isProgram "$folder" || fail "$where includes \"$path\": the MCP server stands apart from the core"
    elif [ "${rank[$target]}" -gt "${rank[$folder]}" ]; then
      fail "$where includes \"$path\": $target is above $folder"
    elif [ "${rank[$target]}" -eq "${rank[$folder]}" ]; then
      fail "$where includes \"$path\": $target and $folder are peers on one layer"
    fi
  done < <(includesOf "$folder")
done

if [ "$failures" -gt 0 ]; then
  echo "check-layers: $failures include(s) break the layering (the layers are listed in scripts/check-layers.sh)" >&2
  exit 1
fi
echo "check-layers: every include points down the layers"
