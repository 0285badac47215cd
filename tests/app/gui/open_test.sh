#!/usr/bin/env bash
# The window opened on files, as the desktop opens it from its entry, on a virtual X server: the
# files are one drop once the window is up, its first bad file ends it with a message box, and the
# window then takes real drops from another program.
# Usage: open_test.sh PIXDROP DRAGSOURCE ARTEFACTS
set -euo pipefail

pixdrop=$1 dragsource=$2 artefacts=$3
. "$(dirname "$0")/../../support/skip.sh"
require_tools xvfb-run xdotool xprop
. "$(dirname "$0")/on_xvfb.sh" 1024x768x24 "$@"

. "$(dirname "$0")/window_user.sh"

cd "$work"
bitmap '\0\0\377' good.bmp
printf 'XX not a bitmap' >bad.bmp
bitmap '\0\377\0' other.bmp
bitmap '\377\0\0' later.bmp
# Paths as given, from the current folder; -display first, which Qt would take with the next
# name for its own option.
# As the desktop entry starts it; Qt must not take the file -display for its option.
"$pixdrop" --window -- -display good.bmp bad.bmp other.bmp >"$work/window.log" 2>&1 &
window_pid=$!
pids+=("$window_pid")
main=$(main_window "$window_pid")

box=$(message_box "$main")
[ -n "$box" ] || fail "no message box for bad.bmp"
xprop -id "$box" WM_TRANSIENT_FOR | grep -qw "$(printf '0x%x' "$main")" || fail "the box is not over the window"
[ "$(hex_of good.ppm)" = "$(pixmap_of ff0000)" ] || fail "good.ppm: $(od -c good.ppm)"
[ ! -e other.ppm ] || fail "the files went on after bad.bmp"
"$dragsource" --screenshot "$box" "$artefacts/open-message-box.png" || true
close_message_box "$main" "$box"
echo "converted the files it was opened on up to the bad one"

kill -0 "$window_pid" 2>/dev/null || fail "the window closed with the message box"
drag_and_drop "$work/later.bmp"
[ "$(hex_of later.ppm)" = "$(pixmap_of 0000ff)" ] || fail "no drop after the files it was opened on"
[ ! -e other.ppm ] || fail "the files it was opened on were converted again"
echo "open test passed"
