#!/usr/bin/env bash
# Renders the SVG drawings in data/art/ into the PNG files the program uses:
# the toolbar and window pictures and the tray icon (compiled in through
# src/ui/icons/icons.gresource.xml), the program's icon, and the pictures of
# the default agents. Safe to run again; it rewrites the same files.
# Needs rsvg-convert (Debian package librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/.."

command -v rsvg-convert >/dev/null || {
  echo "rsvg-convert not found: install librsvg2-bin" >&2
  exit 1
}

art=data/art

# render <svg name> <pixels> <output png>
render() {
  local tmp
  tmp=$(mktemp "$3.XXXXXX")
  rsvg-convert --width "$2" --height "$2" --format png "$art/$1.svg" --output "$tmp"
  # 8-bit RGBA, non-interlaced: the image loaders and the tray expect it.
  if ! file "$tmp" | grep -q '8-bit/color RGBA, non-interlaced'; then
    echo "unexpected PNG format for $3: $(file -b "$tmp")" >&2
    rm -f "$tmp"
    exit 1
  fi
  chmod 644 "$tmp"
  mv -f "$tmp" "$3"
  echo "$3 (${2}x${2})"
}

mkdir -p src/ui/icons data/icons data/agents

for name in home right_align bottom_align settings inspect window tray; do
  render "$name" 512 "src/ui/icons/$name.png"
done
render back 16 src/ui/icons/back.png

# The program's icon: PNG for the 256x256 hicolor size; the SVG itself is
# installed as the scalable one.
render orvu 256 data/icons/orvu.png
cp -f "$art/orvu.svg" data/icons/orvu.svg

for name in chat writer explorer notes; do
  render "agent_$name" 256 "data/agents/$name.png"
done
