#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# pxdib.exe's clipboard commands under Wine on a virtual X server: the system keeps a copied
# picture after pxdib has ended, paste writes it back with its depth and colours, and an empty
# clipboard, a missing file or a clipboard another program holds open is said with status 1.
# Usage: clipboard_test.sh PXDIB_EXE HOLDER_EXE
set -euo pipefail

pxdib=$1 holder=$2
. "$(dirname "$0")/../../support/skip.sh"
require_tools xvfb-run xdotool wine wineserver
# shellcheck source=../gui/on_xvfb.sh
. "$(cd "$(dirname "$0")/../gui" && pwd)/on_xvfb.sh" 640x480x24 "$@"

work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d'
cleanup() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# Wine's errors, which pxdib's standard error carries with its own: a failure shows those of the
# last run, since Wine may end a program without it having said anything.
wine_error='^[0-9a-f]\{4\}:err:'
fail() {
  echo "FAILED: $*" >&2
  [ ! -f said.txt ] || grep -a "$wine_error" said.txt >&2 || true
  exit 1
}
cd "$work"
wineboot -i >wineboot.log 2>&1 || fail "wineboot: $(cat wineboot.log)"
# Wine's desktop keeps the clipboard only while some program runs (see keep in the helper): one
# runs for the whole test, as in a session, ended with the rest by wineserver -k.
wine "$holder" keep ended >keeper.txt 2>&1 &
for _ in $(seq 600); do grep -q kept keeper.txt && break; sleep 0.1; done
grep -q kept keeper.txt || fail "the keeper did not open the desktop: $(cat keeper.txt)"

# Runs pxdib; sets status and said (its standard error, Wine's errors apart).
run() {
  status=0
  WINEDEBUG=-all,err+all wine "$pxdib" "$@" 2>said.txt || status=$?
  said=$(tr -d '\r' <said.txt | grep -av "$wine_error" || true)
}

run paste empty.bmp
[ "$status" = 1 ] || fail "paste of an empty clipboard: status $status"
[ "$said" = "pxdib: empty.bmp: TPxDIB.LoadFromClipboardFormat: Invalid Clipboard Format or No Data" ] ||
  fail "paste of an empty clipboard said: $said"
[ ! -e empty.bmp ] || fail "paste of an empty clipboard wrote a file"
echo "an empty clipboard is said"

run copy missing.bmp
[ "$status" = 1 ] || fail "copy of a missing file: status $status"
grep -q '^pxdib: missing.bmp: ' <<<"$said" || fail "copy of a missing file said: $said"
echo "a missing file is said"

# 1 x 1, 1 bit per pixel, colours blue and yellow, the pixel yellow; and 1 x 1, 24 bits, red.
printf 'BM\102\0\0\0\0\0\0\0\076\0\0\0\050\0\0\0\001\0\0\0\001\0\0\0\001\0\001\0\0\0\0\0\004\0\0\0\0\0\0\0\0\0\0\0\002\0\0\0\0\0\0\0\377\0\0\0\0\377\377\0\200\0\0\0' >two.bmp
printf 'BM\072\0\0\0\0\0\0\0\066\0\0\0\050\0\0\0\001\0\0\0\001\0\0\0\001\0\030\0\0\0\0\0\004\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\377\0' >red.bmp
for picture in two red; do
  run copy "$picture.bmp"
  [ "$status" = 0 ] || fail "copy of $picture.bmp: status $status, said $said"
  # A process of its own, after the copying one has ended.
  run paste "$picture-pasted.bmp"
  [ "$status" = 0 ] || fail "paste of $picture.bmp: status $status, said $said"
  cmp <(tail -c +15 "$picture.bmp") <(tail -c +15 "$picture-pasted.bmp") ||
    fail "$picture.bmp came back as $(od -An -tx1 "$picture-pasted.bmp")"
done
echo "pictures copied by one pxdib were pasted by another"

# Another program holds the clipboard open, text on it: copy and paste say so, after their retry,
# and leave it as it was.
wine "$holder" hold "old text" released >holder.txt 2>&1 &
holding=$!
for _ in $(seq 600); do grep -q held holder.txt && break; sleep 0.1; done
grep -q held holder.txt || fail "the holder did not take the clipboard: $(cat holder.txt)"
busy="Cannot open clipboard: another program is using it"
run copy red.bmp
[ "$status" = 1 ] || fail "copy onto a held clipboard: status $status, said $said"
[ "$said" = "pxdib: red.bmp: $busy" ] || fail "copy onto a held clipboard said: $said"
run paste held.bmp
[ "$status" = 1 ] || fail "paste from a held clipboard: status $status, said $said"
[ "$said" = "pxdib: held.bmp: $busy" ] || fail "paste from a held clipboard said: $said"
[ ! -e held.bmp ] || fail "paste from a held clipboard wrote a file"
touch released
wait "$holding" || fail "the holder: $(cat holder.txt)"
[ "$(wine "$holder" show)" = "old text" ] || fail "the clipboard lost its text to a copy that failed"
run paste after.bmp
[ "$said" = "pxdib: after.bmp: TPxDIB.LoadFromClipboardFormat: Invalid Clipboard Format or No Data" ] ||
  fail "a copy that failed left a picture: $said"
echo "a clipboard held by another program is said, and kept as it was"
echo "clipboard test passed"
