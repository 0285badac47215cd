#!/usr/bin/env bash
# The window on a virtual X server: its frame as the window system sees it, a real drag and drop
# from another program, the message box of a failed drop, and a screenshot.
# Usage: window_test.sh PIXDROP DRAGSOURCE ARTEFACTS
set -euo pipefail

pixdrop=$1 dragsource=$2 artefacts=$3
. "$(dirname "$0")/../../support/skip.sh"
require_tools xvfb-run xdotool xprop xwininfo
. "$(dirname "$0")/on_xvfb.sh" 1024x768x24 "$@"

. "$(dirname "$0")/window_user.sh"

cd "$work"
"$pixdrop" >"$work/window.log" 2>&1 &
pids+=($!)
main=$(main_window $!)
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
[ "$(hex_of "$work/a.ppm")" = "$(pixmap_of ff0000)" ] || fail "a.ppm: $(od -c "$work/a.ppm")"
[ "$(tail -c 3 "$work/日本 語/b.ppm" | od -An -tx1 | tr -d ' \n')" = "0000ff" ] || fail "b.ppm"
[ ! -e "$work/notes.ppm" ] || fail "notes.txt was converted"
echo "converted a dragged drop"

printf 'XX not a bitmap' >"$work/bad.bmp"
bitmap '\0\377\0' "$work/c.bmp"
drag_and_drop "$work/a.bmp" "$work/bad.bmp" "$work/c.bmp"
box=$(message_box "$main")
[ -n "$box" ] || fail "no message box after a failed drop"
[ ! -e "$work/c.ppm" ] || fail "the drop went on after its bad file"
"$dragsource" --screenshot "$box" "$artefacts/message-box.png" || true
close_message_box "$main" "$box"
echo "showed and closed the message box"

drag_and_drop "$work/c.bmp"
[ -e "$work/c.ppm" ] || fail "no drop after the message box"
echo "converted again after the message box"

"$dragsource" --screenshot "$main" "$artefacts/window.png" || fail "screenshot"
echo "screenshot in $artefacts/window.png"
echo "window test passed"
