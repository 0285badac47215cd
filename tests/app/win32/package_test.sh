#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# The Windows zip holds the three programs, the readme and the licence, in one folder.
# Usage: package_test.sh BUILD_DIR
set -euo pipefail
build=$1
. "$(dirname "$0")/../../support/skip.sh"
require_tools cpack
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$build" && cpack -B "$work" >/dev/null)
zip=$(ls "$work"/pixdrop-*-windows-x86_64.zip)
(cd "$work" && cmake -E tar xf "$zip")
folder=$(basename "$zip" .zip)
for file in pixdrop.exe pixdrop-cli.exe pxdib.exe README.txt LICENSE.txt; do
  [ -s "$work/$folder/$file" ] || { echo "$file missing from $(basename "$zip")"; exit 1; }
done
# Programs of the window and console subsystems (the PE header's subsystem field: 2 and 3).
subsystem() {
  local pe
  pe=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
  od -An -tu2 -j$((pe + 92)) -N2 "$1" | tr -d ' '
}
[ "$(subsystem "$work/$folder/pixdrop.exe")" = 2 ] || { echo "pixdrop.exe is not a window program"; exit 1; }
for program in pixdrop-cli.exe pxdib.exe; do
  [ "$(subsystem "$work/$folder/$program")" = 3 ] || { echo "$program is not a console program"; exit 1; }
done
echo "$(basename "$zip"): the programs, the readme and the licence"
