#!/usr/bin/env bash
# The window on a virtual X server: its frame as the window system sees it, a real drag and drop
# from another program, the message box of a failed drop, and a screenshot.
# Usage: window_test.sh PIXDROP DRAGSOURCE ARTEFACTS
set -euo pipefail

pixdrop=$1 dragsource=$2 artefacts=$3
for tool in xvfb-run xdotool xprop xwininfo; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
. "$(dirname "$0")/on_xvfb.sh" 1024x768x24 "$@"

mkdir -p "$artefacts"
work=$(mktemp -d)
pids=()
cleanup() { kill "${pids[@]}" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAILED: $*"; exit 1; }

# A 1 x 1 24-bit bitmap of the colour given as three octal escapes (blue, green, red).
bitmap() { printf 'BM\072\0\0\0\0\0\0\0\066\0\0\0\050\0\0\0\001\0\0\0\001\0\0\0\001\0\030\0\0\0\0\0\004\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0'"$1"'\0' >"$2"; }

windows_named() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null || true; }

# Drags from the source window onto the middle of the pixdrop window with real pointer events.
drag_and_drop() {
  "$dragsource" "$@" >"$work/drag.log" 2>&1 &
  local source_pid=$!
  pids+=("$source_pid")
  xdotool search --sync --name '^drag source$' >/dev/null
  sleep 0.5
  xdotool mousemove 650 450 mousedown 1
  for step in 1 2 3 4 5 6 7 8; do
    xdotool mousemove $((650 - step * 66)) $((450 - step * 50))
    sleep 0.1
  done
  xdotool mousemove 121 50
  sleep 0.3
  xdotool mouseup 1
  sleep 1
  kill "$source_pid" 2>/dev/null || true
}

cd "$work"
"$pixdrop" >"$work/pixdrop.log" 2>&1 &
pids+=($!)
main=$(xdotool search --sync --onlyvisible --name '^pixdrop$' | head -1)
sleep 0.5

# The frame: title, a client area of exactly 242 x 101 that cannot be resized.
geometry=$(xwininfo -id "$main")
grep -q 'Width: 242' <<<"$geometry" || fail "width: $geometry"
grep -q 'Height: 101' <<<"$geometry" || fail "height: $geometry"
hints=$(xprop -id "$main" WM_NORMAL_HINTS WM_NAME)
grep -q 'minimum size: 242 by 101' <<<"$hints" || fail "minimum size: $hints"
grep -q 'maximum size: 242 by 101' <<<"$hints" || fail "maximum size: $hints"
grep -q 'WM_NAME(.*) = "pixdrop"' <<<"$hints" || fail "title: $hints"

mkdir -p "$work/日本 語"
bitmap '\0\0\377' "$work/a.bmp"
bitmap '\377\0\0' "$work/日本 語/b.BMP"
echo notes >"$work/notes.txt"
drag_and_drop "$work/a.bmp" "$work/日本 語/b.BMP" "$work/notes.txt"
[ "$(od -An -tx1 "$work/a.ppm" | tr -d ' \n')" = "50360a3120310a3235350aff0000" ] || fail "a.ppm: $(od -c "$work/a.ppm")"
[ "$(tail -c 3 "$work/日本 語/b.ppm" | od -An -tx1 | tr -d ' \n')" = "0000ff" ] || fail "b.ppm"
[ ! -e "$work/notes.ppm" ] || fail "notes.txt was converted"
echo "converted a dragged drop"

printf 'XX not a bitmap' >"$work/bad.bmp"
bitmap '\0\377\0' "$work/c.bmp"
drag_and_drop "$work/a.bmp" "$work/bad.bmp" "$work/c.bmp"
box=""
for _ in $(seq 50); do
  box=$(windows_named pixdrop | grep -v "^$main\$" | head -1)
  [ -n "$box" ] && break
  sleep 0.1
done
[ -n "$box" ] || fail "no message box after a failed drop"
[ ! -e "$work/c.ppm" ] || fail "the drop went on after its bad file"
"$dragsource" --screenshot "$box" "$artefacts/message-box.png" || true
xdotool windowfocus --sync "$box" key Return
for _ in $(seq 50); do
  [ -z "$(windows_named pixdrop | grep -v "^$main\$")" ] && break
  sleep 0.1
done
[ -z "$(windows_named pixdrop | grep -v "^$main\$")" ] || fail "Return did not close the message box"
echo "showed and closed the message box"

drag_and_drop "$work/c.bmp"
[ -e "$work/c.ppm" ] || fail "no drop after the message box"
echo "converted again after the message box"

"$dragsource" --screenshot "$main" "$artefacts/window.png" || fail "screenshot"
echo "screenshot in $artefacts/window.png"
echo "window test passed"
