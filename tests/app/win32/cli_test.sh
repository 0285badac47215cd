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

# Wildcards: Windows' shells leave them to the program. Wine quotes only arguments with spaces, so
# these reach it unquoted; the batch file passes one in quotes, which stays a name.
mkdir -p wild/sub
bmp >wild/a.bmp
bmp >wild/b.BMP
printf 'text' >wild/c.txt
bmp >wild/sub/x.bmp
bmp >wild/sub/yy.bmp
printf '@"Z:%s" "*.bmp"\r\n' "${exe//\//\\}" >wild/quoted.bat
# Wine's cmd runs in the prefix of the program's build, found as scripts/wine finds it.
build=$(cd "$(dirname "$exe")" && pwd)
while [ "$build" != / ] && [ ! -f "$build/CMakeCache.txt" ]; do build=$(dirname "$build"); done
[ "$build" = / ] && build=$(cd "$(dirname "$exe")" && pwd)
export WINEPREFIX=${WINEPREFIX:-$build/wineprefix}
wildcards() {  # DESCRIPTION STATUS PPM_FILES MESSAGE COMMAND...
  local description=$1 status=$2 made=$3 message=$4
  shift 4
  find wild -name '*.ppm' -delete
  (cd wild && "$wine" "$@" 2>../err.txt)
  check "$description: status" "$status" $?
  check "$description: files made" "$made" "$(cd wild && find . -name '*.ppm' | sort | tr '\n' ' ')"
  check "$description: message" "$message" "$(said)"
}
wildcards "*.bmp" 0 "./a.ppm ./b.ppm " "" "$exe" '*.bmp'
wildcards 'sub\?.bmp' 0 "./sub/x.ppm " "" "$exe" 'sub\?.bmp'
wildcards "a pattern that matches nothing" 1 "" 'pixdrop: none*.bmp: Cannot open file "none*.bmp". Invalid name' \
  "$exe" 'none*.bmp'
wildcards "a quoted pattern" 1 "" 'pixdrop: *.bmp: Cannot open file "*.bmp". Invalid name' cmd /c quoted.bat

exit $failed
