#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# The Windows command line where it meets the system: standard streams byte for byte, names beyond
# the system's code page, output folders and the messages for what is not converted.
# Usage: cli_test.sh PIXDROP_CLI_EXE WINE_RUNNER
set -uo pipefail
exe=$1 wine=$2
. "$(dirname "$0")/../../support/skip.sh"
require_tools wine wineserver
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failed=0
check() {  # DESCRIPTION EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then
    printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"
    failed=1
  fi
}

# What the program said: the console's line ends and Wine's own lines ("wine: ...") aside.
said() { tr -d '\r' <err.txt | grep -v '^wine: '; }

# 2 x 1 pixels at 24 bits: blue, then red; each row padded to 8 bytes.
bmp() {
  printf 'BM\076\000\000\000\000\000\000\000\066\000\000\000'
  printf '\050\000\000\000\002\000\000\000\001\000\000\000\001\000\030\000\000\000\000\000\010\000\000\000'
  printf '\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000'
  printf '\377\000\000\000\000\377\000\000'
}
ppm=$(printf 'P6\n2 1\n255\n\000\000\377\377\000\000' | od -An -tx1 | tr -d ' \n')

bmp >in.bmp
"$wine" "$exe" - <in.bmp >stdout.ppm 2>err.txt
check "- writes the PPM to standard output unchanged" "$ppm" "$(od -An -tx1 stdout.ppm | tr -d ' \n')"

bmp >"日本 語.bmp"
"$wine" "$exe" "日本 語.bmp" 2>err.txt
check "a name outside the code page" "$ppm" "$(od -An -tx1 "日本 語.ppm" 2>/dev/null | tr -d ' \n')"

mkdir out
"$wine" "$exe" -o out in.bmp 2>err.txt
check "-o DIR" "$ppm" "$(od -An -tx1 out/in.ppm 2>/dev/null | tr -d ' \n')"

"$wine" "$exe" -o missing in.bmp 2>err.txt
check "-o a folder that is not there: status" 1 $?
check "-o a folder that is not there: message" "pixdrop: missing: No such file or directory" "$(said)"

mkdir pictures folder.bmp
printf 'text' >notes.txt
"$wine" "$exe" pictures notes.txt folder.bmp 2>err.txt
check "skipped arguments, and a folder by a picture's name" "pixdrop: pictures: skipped, a folder
pixdrop: notes.txt: skipped, not a .bmp file
pixdrop: folder.bmp: Cannot open file \"folder.bmp\". Is a directory" "$(said)"

printf 'BMxx' >bad.bmp
"$wine" "$exe" bad.bmp 2>err.txt
check "a file that cannot be read: status" 1 $?
[ -e bad.ppm ] && check "a file that cannot be read: no output" "no bad.ppm" "bad.ppm"

exit $failed
