#!/usr/bin/env bash
# Pictures between pxdib and another program through the desktop's clipboard, on a virtual X server.
# Usage: clipboard_test.sh PXDIB PIXDROP SESSION
set -euo pipefail

pxdib=$1 pixdrop=$2 session=$3
. "$(dirname "$0")/../../support/skip.sh"
require_tools xvfb-run xclip xdotool pgrep timeout
. "$(dirname "$0")/on_xvfb.sh" 640x480x24 "$@"

work=$(mktemp -d)
pids=()
# The processes that serve FILE for pxdib copy in the background; the folder's name is unique.
servers() { pgrep -f -- "copy $1\$" || true; }
cleanup() {
  kill -CONT "${pids[@]}" 2>/dev/null || true
  kill "${pids[@]}" $(servers "$work/.*") 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*"; exit 1; }

# A 2 x 1 24-bit bitmap: red, then the colour given as three octal escapes (blue, green, red).
bitmap() {
  printf 'BM\076\0\0\0\0\0\0\0\066\0\0\0\050\0\0\0\002\0\0\0\001\0\0\0\001\0\030\0\0\0\0\0\010\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\377'"$1"'\0\0' >"$2"
}
# 158 bytes with a 124-byte header that declare 1 x 16,711,680 pixels of 24 bits, and 300 colours of
# which 5 are there.
table_cut_short() {
  { printf 'BM\236\0\0\0\0\0\0\0\212\0\0\0\174\0\0\0\001\0\0\0\0\0\377\0\001\0\030\0'
    head -c 16 /dev/zero; printf '\054\001\0\0'; head -c 88 /dev/zero; printf 'UUUUUUUUUUUUUUUUUUUU'; } >"$1"
}
# A 2 x 1 8-bit bitmap of two colours, red and blue: blue, then red.
palette_bitmap() {
  printf 'BM\102\0\0\0\0\0\0\0\076\0\0\0\050\0\0\0\002\0\0\0\001\0\0\0\001\0\010\0\0\0\0\0\004\0\0\0\0\0\0\0\0\0\0\0\002\0\0\0\0\0\0\0\0\0\377\0\377\0\0\0\001\0\0\0' >"$1"
}
same_picture() {
  "$pixdrop" "$1" "$2" || fail "pixdrop refused $1 or $2"
  cmp -s "${1%.bmp}.ppm" "${2%.bmp}.ppm" || fail "$1 and $2 differ"
}
offered() { xclip -selection clipboard -t TARGETS -o 2>/dev/null | grep -qx "$1"; }
# FILE [TYPE], or TEXT with --text; returns once the clipboard serves it.
offer() {
  if [ "$1" = --text ]; then
    printf '%s' "$2" | xclip -selection clipboard -i
    for _ in $(seq 50); do [ "$(xclip -selection clipboard -o 2>/dev/null)" = "$2" ] && return; sleep 0.1; done
  else
    local type=${2:-image/bmp}
    xclip -selection clipboard -t "$type" -i "$1"
    for _ in $(seq 50); do xclip -selection clipboard -t "$type" -o 2>/dev/null | cmp -s - "$1" && return; sleep 0.1; done
  fi
  fail "xclip did not take the clipboard"
}

# pxdib copy returns once it owns the clipboard; a process of its own serves the picture, as a BMP
# file and as a PNG, until another program takes the clipboard over.
bitmap '\0\377\0' "$work/mine.bmp"
timeout 20 "$pxdib" copy "$work/mine.bmp" || fail "pxdib copy: status $?"
[ -n "$(servers "$work/mine.bmp")" ] || fail "no process serves what pxdib copied"
xclip -selection clipboard -t image/bmp -o >"$work/theirs.bmp" || fail "xclip read no BMP"
same_picture "$work/mine.bmp" "$work/theirs.bmp"
xclip -selection clipboard -t image/png -o >"$work/theirs.png" || fail "xclip read no PNG"
[ "$(head -c 8 "$work/theirs.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "the PNG is none"
offer "$work/theirs.png" image/png
for _ in $(seq 50); do [ -z "$(servers "$work/mine.bmp")" ] && break; sleep 0.1; done
[ -z "$(servers "$work/mine.bmp")" ] || fail "pxdib copy kept serving after losing the clipboard"
"$pxdib" paste "$work/from-png.bmp" || fail "pxdib paste of a PNG"
same_picture "$work/mine.bmp" "$work/from-png.bmp"
echo "another program pasted the BMP and the PNG pxdib copied, and took the clipboard over"

# A file that cannot be loaded is said at once, and nothing is left serving.
status=0
"$pxdib" copy "$work/missing.bmp" 2>"$work/missing.err" || status=$?
[ "$status" = 1 ] || fail "copy of a missing file: status $status"
grep -q "^pxdib: $work/missing.bmp: " "$work/missing.err" || fail "copy of a missing file said: $(cat "$work/missing.err")"
[ -z "$(servers "$work/missing.bmp")" ] || fail "a process serves a missing file"
echo "pxdib copy said why it could not copy"

# Every name of a BMP file is pasted with its depth and palette; another type Qt reads as 24 bits.
palette_bitmap "$work/eight.bmp"
for type in image/bmp image/x-bmp image/x-MS-bmp; do
  offer "$work/eight.bmp" "$type"
  "$pxdib" paste "$work/eight-pasted.bmp" || fail "pxdib paste of $type"
  cmp -s <(tail -c +15 "$work/eight.bmp") <(tail -c +15 "$work/eight-pasted.bmp") || fail "$type pasted otherwise"
done
offer "$work/mine.ppm" image/x-portable-pixmap
"$pxdib" paste "$work/from-ppm.bmp" || fail "pxdib paste of a PPM"
same_picture "$work/mine.bmp" "$work/from-ppm.bmp"
echo "pxdib pasted BMP files under each name, and a PPM"

# What cannot be read whole is refused, saying why, and nothing is written: a BMP file the library
# refuses, under any BMP name, is not filled in by Qt's reader; nor is a PNG cut short.
table_cut_short "$work/table-cut.bmp"
head -c -20 "$work/theirs.png" >"$work/cut.png"
while read -r type file message; do
  offer "$work/$file" "$type"
  status=0
  "$pxdib" paste "$work/refused.bmp" 2>"$work/refused.err" || status=$?
  [ "$status" = 1 ] || fail "paste of $file as $type: status $status"
  grep -Fxq "pxdib: $work/refused.bmp: $message" "$work/refused.err" ||
    fail "paste of $file as $type said: $(cat "$work/refused.err")"
  [ ! -e "$work/refused.bmp" ] || fail "paste of $file as $type wrote a file"
done <<EOF
image/bmp table-cut.bmp TPxDIB.LoadFromClipboardFormat: Invalid Clipboard Data
image/x-bmp table-cut.bmp TPxDIB.LoadFromClipboardFormat: Invalid Clipboard Data
image/png cut.png the image/png on the clipboard is damaged or cut short
EOF
echo "pxdib paste refused what it could not read whole"

# In the foreground, pxdib copy serves the picture itself until another program takes over.
"$pxdib" copy --foreground "$work/mine.bmp" &
copier=$!
pids+=("$copier")
for _ in $(seq 50); do offered image/bmp && break; sleep 0.1; done
xclip -selection clipboard -t image/bmp -o >"$work/theirs.bmp" || fail "xclip read nothing"
same_picture "$work/mine.bmp" "$work/theirs.bmp"
kill -0 "$copier" 2>/dev/null || fail "pxdib copy --foreground returned while serving"

# An owner that stops answering: paste gives up within its bound, says why and writes nothing.
kill -STOP "$copier"
status=0
"$pxdib" paste "$work/stalled.bmp" 2>"$work/stalled.err" || status=$?
kill -CONT "$copier"
[ "$status" = 1 ] || fail "paste from a stalled owner: status $status"
grep -Fxq "pxdib: the clipboard's owner did not answer within 4 seconds" "$work/stalled.err" ||
  fail "paste from a stalled owner said: $(cat "$work/stalled.err")"
[ ! -e "$work/stalled.bmp" ] || fail "paste from a stalled owner wrote a file"
echo "pxdib paste gave up on a stalled owner"

# Another program takes the clipboard over: pxdib stops serving, and pastes what it offers.
bitmap '\377\0\0' "$work/offered.bmp"
offer "$work/offered.bmp"
for _ in $(seq 50); do
  kill -0 "$copier" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$copier" 2>/dev/null && fail "pxdib copy --foreground kept running after losing the clipboard"
"$pxdib" paste "$work/pasted.bmp" || fail "pxdib paste"
same_picture "$work/offered.bmp" "$work/pasted.bmp"
echo "pxdib pasted what another program copied"

# A program that stays on the desktop sees each change another program makes, to its own picture too.
coproc reader { exec "$session"; }
pids+=("$reader_PID")
ask() {  # sets reply
  echo "$1" >&"${reader[1]}"
  read -r -t 20 reply <&"${reader[0]}" || fail "no answer to $1"
}
no_picture="error: TPxDIB.LoadFromClipboardFormat: Invalid Clipboard Format or No Data"
bitmap '\0\0\377' "$work/second.bmp"
ask "copy $work/mine.bmp"
[ "$reply" = ok ] || fail "the session's copy: $reply"
offer "$work/offered.bmp"
ask "paste $work/over-ours.bmp"
[ "$reply" = ok ] || fail "the session's paste over its own picture: $reply"
same_picture "$work/offered.bmp" "$work/over-ours.bmp"
offer "$work/second.bmp"
ask "paste $work/next.bmp"
[ "$reply" = ok ] || fail "the session's paste of the next picture: $reply"
same_picture "$work/second.bmp" "$work/next.bmp"
offer --text "not a picture"
ask "paste $work/text.bmp"
[ "$reply" = "$no_picture" ] || fail "the session pasted text as: $reply"
[ ! -e "$work/text.bmp" ] || fail "the session wrote a picture for text"
echo "a running program saw every picture and text another program copied"
echo "clipboard test passed"
