# Sourced by the window tests on a virtual X server: what a user does with pixdrop's window.
# Needs $artefacts and $dragsource; makes $work (the test's own folder, removed at exit) and the
# array pids (programs to end at exit).

mkdir -p "$artefacts"
work=$(mktemp -d)
pids=()
cleanup() { kill "${pids[@]}" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

fail() { echo "FAILED: $*" >&2; exit 1; }

# A 1 x 1 24-bit bitmap of the colour given as three octal escapes (blue, green, red).
bitmap() { printf 'BM\072\0\0\0\0\0\0\0\066\0\0\0\050\0\0\0\001\0\0\0\001\0\0\0\001\0\030\0\0\0\0\0\004\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0'"$1"'\0' >"$2"; }

# The PPM bytes, in hex, that bitmap makes of that colour.
pixmap_of() { printf '50360a3120310a3235350a%s' "$1"; }
hex_of() { od -An -tx1 "$1" | tr -d ' \n'; }

windows_named() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null || true; }

# The window of process $1 that no other window is transient for: the main window, once it shows.
main_window() {
  local id
  for _ in $(seq 100); do
    kill -0 "$1" 2>/dev/null || fail "the window program ended: $(cat "$work/window.log" 2>/dev/null)"
    for id in $(windows_named pixdrop); do
      xprop -id "$id" WM_TRANSIENT_FOR | grep -q 'not found' && { echo "$id"; return; }
    done
    sleep 0.1
  done
  fail "no window"
}

# The message box over main window $1, once it shows; nothing when none came.
message_box() {
  local box
  for _ in $(seq 50); do
    box=$(windows_named pixdrop | grep -v "^$1\$" | head -1)
    [ -n "$box" ] && { echo "$box"; return; }
    sleep 0.1
  done
}

# Closes message box $2 over main window $1 with the keyboard.
close_message_box() {
  xdotool windowfocus --sync "$2" key Return
  for _ in $(seq 50); do
    [ -z "$(windows_named pixdrop | grep -v "^$1\$")" ] && return
    sleep 0.1
  done
  fail "Return did not close the message box"
}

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
