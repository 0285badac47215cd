#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# pixdrop.exe under Wine on a virtual X server: its frame, its prompt in the Japanese gothic that
# stands in for the one it names, drops from a Linux program (Wine hands them on as WM_DROPFILES),
# the message box of a failed drop, and screenshots.
# Usage: window_test.sh PIXDROP_EXE DRAGSOURCE ARTEFACTS
set -euo pipefail

pixdrop=$1 dragsource=$2 artefacts=$3
. "$(dirname "$0")/../../support/skip.sh"
[ -x "$dragsource" ] || skip_for_want_of "no drag source at $dragsource: scripts/test builds the Linux programs first"
require_tools xvfb-run xdotool xprop xwininfo wine wineserver fc-list
# Asked by name rather than picked out of the whole list: grep -q would leave fc-list writing into
# a closed pipe, which pipefail takes for a missing font.
[ -n "$(fc-list IPAPGothic family)" ] || skip_for_want_of "the font IPAPGothic is not installed"
gui=$(cd "$(dirname "$0")/../gui" && pwd)
# shellcheck source=../gui/on_xvfb.sh
. "$gui/on_xvfb.sh" 1024x768x24 "$@"

# shellcheck source=../gui/window_user.sh
. "$gui/window_user.sh"

# A prefix of the test's own, quiet, without the prompts for add-ons that would open windows.
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d'
# Names on Wine's command lines are read in the locale's encoding.
export LC_ALL=C.UTF-8
cleanup() {
  kill "${pids[@]}" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

wineboot -i >"$work/wineboot.log" 2>&1 || fail "wineboot: $(cat "$work/wineboot.log")"
# The prompt's font is named as on a Japanese system; Wine sets it in the free face of that shape.
wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'ＭＳ Ｐゴシック' /t REG_SZ /d IPAPGothic /f \
  >"$work/reg.log" 2>&1 || fail "reg add: $(cat "$work/reg.log")"
# Once the server has written the registry out, the name must be there as UTF-16, not as '?'s.
wineserver -w
grep -Fq '"\xff2d\xff33 \xff30\x30b4\x30b7\x30c3\x30af"="IPAPGothic"' "$WINEPREFIX/user.reg" ||
  fail "the font replacement was not stored: $(grep -A3 'Replacements' "$WINEPREFIX/user.reg")"

# Drags from the source window onto the middle of window $1 with real pointer events.
drag_onto() {
  local target=$1
  shift
  local x y width height
  eval "$(xdotool getwindowgeometry --shell "$target" | grep -E '^(X|Y|WIDTH|HEIGHT)=' | tr '[:upper:]' '[:lower:]')"
  "$dragsource" "$@" >"$work/drag.log" 2>&1 &
  local source_pid=$!
  pids+=("$source_pid")
  xdotool search --sync --name '^drag source$' >/dev/null
  sleep 0.5
  xdotool mousemove 650 450 mousedown 1
  for step in 1 2 3 4 5 6 7 8; do
    xdotool mousemove $((650 + (x + width / 2 - 650) * step / 9)) $((450 + (y + height / 2 - 450) * step / 9))
    sleep 0.1
  done
  xdotool mousemove $((x + width / 2)) $((y + height / 2))
  sleep 0.3
  xdotool mouseup 1
  sleep 1
  kill "$source_pid" 2>/dev/null || true
}

# Waits for file $1 to appear.
appears() {
  for _ in $(seq 50); do
    [ -e "$1" ] && return
    sleep 0.1
  done
  return 1
}

# Opened on files, as the shell opens it: they are one drop once the window is up, and its first bad
# file ends it with a message box over the window.
cd "$work"
bitmap '\0\0\377' first.bmp
printf 'XX not a bitmap' >bad.bmp
bitmap '\0\377\0' other.bmp
wine "$pixdrop" -- first.bmp bad.bmp other.bmp >"$work/window.log" 2>&1 &
window_pid=$!
pids+=("$window_pid")
main=$(main_window "$window_pid")
box=$(message_box "$main")
[ -n "$box" ] || fail "no message box for bad.bmp"
xprop -id "$box" WM_TRANSIENT_FOR | grep -qw "$(printf '0x%x' "$main")" || fail "the box is not over the window"
[ "$(hex_of first.ppm)" = "$(pixmap_of ff0000)" ] || fail "first.ppm: $(od -c first.ppm)"
[ ! -e other.ppm ] || fail "the files went on after bad.bmp"
"$dragsource" --screenshot "$box" "$artefacts/win32-message-box.png" 2>>"$work/screenshot.log" || true
close_message_box "$main" "$box"
kill -0 "$window_pid" 2>/dev/null || fail "the window closed with the message box"
echo "converted the files it was opened on up to the bad one"
sleep 0.5

# The frame: a client area of exactly 242 x 101 that cannot be resized.
geometry=$(xwininfo -id "$main")
grep -q 'Width: 242$' <<<"$geometry" || fail "width: $geometry"
grep -q 'Height: 101$' <<<"$geometry" || fail "height: $geometry"
hints=$(xprop -id "$main" WM_NORMAL_HINTS)
grep -q 'minimum size: 242 by 101' <<<"$hints" || fail "minimum size: $hints"
grep -q 'maximum size: 242 by 101' <<<"$hints" || fail "maximum size: $hints"
# The window's icon is the program's, made from app/resources/pixdrop.xpm: 32 x 32, the corner
# transparent, the arrow (row 17, column 24) in the picture's own red.
icon=$(xprop -id "$main" -notype 32x _NET_WM_ICON | sed 's/^[^=]*= //' | tr -d ' ' | tr ',' '\n')
pixel() { sed -n "$((3 + $2 * 32 + $1))p" <<<"$icon"; }
[ "$(sed -n 1,2p <<<"$icon" | tr '\n' ' ')" = "0x20 0x20 " ] || fail "icon size: $(head -2 <<<"$icon")"
if [ "$(pixel 0 0)" != 0x0 ] || [ "$(pixel 24 17)" != 0xffe00000 ]; then
  fail "not the program's icon: corner $(pixel 0 0), arrow $(pixel 24 17)"
fi
"$dragsource" --screenshot "$main" "$artefacts/win32-window.png" 2>>"$work/screenshot.log" || fail "screenshot"
echo "screenshot in $artefacts/win32-window.png"

mkdir -p "$work/日本 語"
bitmap '\0\0\377' "$work/a.bmp"
bitmap '\377\0\0' "$work/日本 語/b.BMP"
echo notes >"$work/notes.txt"
drag_onto "$main" "$work/a.bmp" "$work/日本 語/b.BMP" "$work/notes.txt"
appears "$work/日本 語/b.ppm" || fail "no b.ppm after a drop"
[ "$(hex_of "$work/a.ppm")" = "$(pixmap_of ff0000)" ] || fail "a.ppm: $(od -c "$work/a.ppm")"
[ "$(hex_of "$work/日本 語/b.ppm")" = "$(pixmap_of 0000ff)" ] || fail "b.ppm: $(od -c "$work/日本 語/b.ppm")"
[ ! -e "$work/notes.ppm" ] || fail "notes.txt was converted"
echo "converted a dragged drop"

bitmap '\0\377\0' "$work/c.bmp"
drag_onto "$main" "$work/a.bmp" "$work/bad.bmp" "$work/c.bmp"
box=$(message_box "$main")
[ -n "$box" ] || fail "no message box after a failed drop"
xprop -id "$box" WM_TRANSIENT_FOR | grep -qw "$(printf '0x%x' "$main")" || fail "the box is not over the window"
[ ! -e "$work/c.ppm" ] || fail "the drop went on after its bad file"
close_message_box "$main" "$box"
echo "showed and closed the message box"

drag_onto "$main" "$work/c.bmp"
appears "$work/c.ppm" || fail "no drop after the message box"
[ ! -e "$work/other.ppm" ] || fail "the files it was opened on were converted again"
[ "$(hex_of "$work/c.ppm")" = "$(pixmap_of 00ff00)" ] || fail "c.ppm: $(od -c "$work/c.ppm")"
echo "converted again after the message box"
echo "window test passed"
