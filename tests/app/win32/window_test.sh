#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# pixdrop.exe under Wine on a virtual X server: its frame, its prompt in the Japanese gothic that
# stands in for the one it names, drops from a Linux program (Wine hands them on as WM_DROPFILES),
# the message box of a failed drop and the drops refused while it is up, the prompt fitting the
# panel when the face it names is missing or too wide, and screenshots.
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

# Drags from the source window to the point ($1, $2) of the screen with real pointer events.
drag_to() {
  local to_x=$1 to_y=$2
  shift 2
  "$dragsource" "$@" >"$work/drag.log" 2>&1 &
  local source_pid=$!
  pids+=("$source_pid")
  xdotool search --sync --name '^drag source$' >/dev/null
  sleep 0.5
  xdotool mousemove 650 450 mousedown 1
  for step in 1 2 3 4 5 6 7 8; do
    xdotool mousemove $((650 + (to_x - 650) * step / 9)) $((450 + (to_y - 450) * step / 9))
    sleep 0.1
  done
  xdotool mousemove "$to_x" "$to_y"
  sleep 0.3
  xdotool mouseup 1
  sleep 1
  kill "$source_pid" 2>/dev/null || true
}

# The place of window $1 on the screen: sets x, y, width and height.
place_of() {
  eval "$(xdotool getwindowgeometry --shell "$1" | grep -E '^(X|Y|WIDTH|HEIGHT)=' | tr '[:upper:]' '[:lower:]')"
}

# Drags onto the middle of window $1.
drag_onto() {
  local target=$1 x y width height
  shift
  place_of "$target"
  drag_to $((x + width / 2)) $((y + height / 2)) "$@"
}

# A point of window $1 that window $2 does not cover, as "X Y" on the screen: its middle or a point
# near one of its corners.
uncovered_point() {
  local x y width height
  place_of "$2"
  local box_left=$x box_top=$y box_right=$((x + width)) box_bottom=$((y + height))
  place_of "$1"
  local point px py
  for point in "$((width / 2)) $((height / 2))" "10 10" "$((width - 10)) 10" "10 $((height - 10))" \
    "$((width - 10)) $((height - 10))"; do
    read -r px py <<<"$point"
    px=$((x + px)) py=$((y + py))
    if ((px < box_left || px >= box_right || py < box_top || py >= box_bottom)); then
      echo "$px $py"
      return
    fi
  done
  fail "the message box covers the window"
}

# The prompt's ink in window $1 lies inside its panel with a margin on every side.
prompt_fits() {
  local left top right bottom geometry width height
  read -r left top right bottom < <("$dragsource" --ink "$1" 2>>"$work/screenshot.log") ||
    fail "no prompt in the window: $(cat "$work/screenshot.log")"
  geometry=$(xwininfo -id "$1")
  width=$(sed -n 's/.*Width: //p' <<<"$geometry")
  height=$(sed -n 's/.*Height: //p' <<<"$geometry")
  local margin=8
  if ((left < margin || top < margin || right > width - 1 - margin || bottom > height - 1 - margin)); then
    fail "$2: the prompt's ink spans ($left, $top) to ($right, $bottom) of the ${width}x$height panel"
  fi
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
# The window's icon is the program's, made from app/window/resources/pixdrop.xpm: 32 x 32, the
# corner transparent, the arrow (row 17, column 24) in the picture's own red.
icon=$(xprop -id "$main" -notype 32x _NET_WM_ICON | sed 's/^[^=]*= //' | tr -d ' ' | tr ',' '\n')
pixel() { sed -n "$((3 + $2 * 32 + $1))p" <<<"$icon"; }
[ "$(sed -n 1,2p <<<"$icon" | tr '\n' ' ')" = "0x20 0x20 " ] || fail "icon size: $(head -2 <<<"$icon")"
if [ "$(pixel 0 0)" != 0x0 ] || [ "$(pixel 24 17)" != 0xffe00000 ]; then
  fail "not the program's icon: corner $(pixel 0 0), arrow $(pixel 24 17)"
fi
"$dragsource" --screenshot "$main" "$artefacts/win32-window.png" 2>>"$work/screenshot.log" || fail "screenshot"
echo "screenshot in $artefacts/win32-window.png"
prompt_fits "$main" "in the face it names"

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
# A drop while the box is up, where the window shows beside it, is refused: handled inside the
# box's loop it would convert and stack a second box.
bitmap '\377\377\0' "$work/d.bmp"
# shellcheck disable=SC2046
drag_to $(uncovered_point "$main" "$box") "$work/d.bmp" "$work/bad.bmp"
boxes=$(windows_named pixdrop | grep -vc "^$main\$" || true)
[ "$boxes" = 1 ] || fail "$boxes message boxes after a drop while one was up"
close_message_box "$main" "$box"
echo "showed and closed the message box, refusing a drop while it was up"

drag_onto "$main" "$work/c.bmp"
appears "$work/c.ppm" || fail "no drop after the message box"
[ ! -e "$work/other.ppm" ] || fail "the files it was opened on were converted again"
[ "$(hex_of "$work/c.ppm")" = "$(pixmap_of 00ff00)" ] || fail "c.ppm: $(od -c "$work/c.ppm")"
# Drops are handled in turn, so the refused one would have been handled by now.
[ ! -e "$work/d.ppm" ] || fail "the drop made while the box was up was converted"
echo "converted again after the message box"

# The prompt fits whatever face the system gives for the one it names: with no face of that name it
# falls back to another Japanese face, and a face too wide for the panel is drawn smaller.
kill "$window_pid"
wait "$window_pid" 2>/dev/null || true
# What stands for the name, and what that shows.
for case in '|with no face of the name it gives' 'IPAGothic|in the face it names, set too wide for the panel'; do
  IFS='|' read -r replacement what <<<"$case"
  if [ -n "$replacement" ]; then
    wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'ＭＳ Ｐゴシック' /t REG_SZ /d "$replacement" /f \
      >"$work/reg.log" 2>&1 || fail "reg add: $(cat "$work/reg.log")"
  else
    wine reg delete 'HKCU\Software\Wine\Fonts\Replacements' /v 'ＭＳ Ｐゴシック' /f \
      >"$work/reg.log" 2>&1 || fail "reg delete: $(cat "$work/reg.log")"
  fi
  wine "$pixdrop" >"$work/window.log" 2>&1 &
  window_pid=$!
  pids+=("$window_pid")
  main=$(main_window "$window_pid")
  sleep 0.5
  "$dragsource" --screenshot "$main" "$artefacts/win32-window-${replacement:-fallback}.png" \
    2>>"$work/screenshot.log" || fail "screenshot"
  prompt_fits "$main" "$what"
  kill "$window_pid"
  wait "$window_pid" 2>/dev/null || true
  echo "the prompt fits $what"
done
echo "window test passed"
