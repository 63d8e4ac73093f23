#!/usr/bin/env bash
# Writes the demo cloud's sample files into a folder: a text file, a small PDF, and a
# folder holding a small picture. The same bytes every time (the tests compare them).
# usage: scripts/demo-samples.sh <folder>
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 <folder>" >&2; exit 2; }
dir=$1
mkdir -p "$dir/Pictures"

cat >"$dir/Welcome to the demo.txt" <<'TEXT'
Welcome to Tarvel Drive!

This folder is a demo cloud: a small local server on this computer that stands in for
a Google Drive account, so you can see the drive work without signing in anywhere.

Open, copy, edit and rename files here as you would on a local disk. The demo keeps
its files in memory: what you put here goes away when the drive is unmounted, and
the demo starts afresh with these samples the next time.

Once a real cloud is connected, the demo steps aside.
TEXT

# A one-page PDF whose cross-reference offsets are counted as it is written.
pdf="$dir/Getting started.pdf"
content="BT /F1 18 Tf 30 55 Td (Hello from Tarvel Drive) Tj ET"
objects=(
  "<< /Type /Catalog /Pages 2 0 R >>"
  "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"
  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 120] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>"
  "<< /Length ${#content} >>
stream
$content
endstream"
  "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
)
{
  printf '%%PDF-1.4\n'
  offset=9
  offsets=()
  for i in "${!objects[@]}"; do
    offsets+=("$offset")
    object=$(printf '%d 0 obj\n%s\nendobj\n' "$((i + 1))" "${objects[$i]}")
    printf '%s\n' "$object"
    offset=$((offset + ${#object} + 1))
  done
  printf 'xref\n0 %d\n0000000000 65535 f \n' "$((${#objects[@]} + 1))"
  for o in "${offsets[@]}"; do printf '%010d 00000 n \n' "$o"; done
  printf 'trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%EOF\n' "$((${#objects[@]} + 1))" "$offset"
} >"$pdf"

# A 32x32 colour gradient as a binary PPM picture.
{
  printf 'P6\n32 32\n255\n'
  for ((y = 0; y < 32; y++)); do
    row=""
    for ((x = 0; x < 32; x++)); do
      printf -v pixel '\\x%02x\\x%02x\\x%02x' $((x * 8)) $((y * 8)) $((255 - x * 4 - y * 4))
      row+=$pixel
    done
    printf "$row"
  done
} >"$dir/Pictures/Gradient.ppm"
