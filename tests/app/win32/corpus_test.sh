#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# The Windows command line against the Linux one on every corpus file: the same PPM bytes, or the
# same message and status. Each file is converted alone, by a relative name, in a folder of its own.
# Usage: corpus_test.sh WINDOWS_PIXDROP_CLI LINUX_PIXDROP CORPUS_DIR WINE_RUNNER
set -uo pipefail
windows=$1 linux=$2 corpus=$3 wine=$4
. "$(dirname "$0")/../../support/skip.sh"
require_tools wine wineserver
[ -d "$corpus" ] || skip_for_limit "no corpus at $corpus"
[ -x "$linux" ] || skip_for_want_of "no Linux build at $linux: scripts/test builds it first"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
checked=0 failed=0
while IFS= read -r -d '' file; do
  name=$(basename "$file")
  for side in linux windows; do
    mkdir -p "$work/$side"
    cp "$file" "$work/$side/$name"
  done
  (cd "$work/linux" && "$linux" "$name" >out.txt 2>err.txt; echo $? >status.txt)
  (cd "$work/windows" && "$wine" "$windows" "$name" >out.txt 2>err.txt; echo $? >status.txt)
  # Wine on a loaded machine has been seen to lose a start now and then (no output, another
  # status); such a run is said and run again once, and the second run is the one compared.
  if ! cmp -s "$work/linux/status.txt" "$work/windows/status.txt"; then
    echo "$file: status $(cat "$work/windows/status.txt") under Wine (Linux: $(cat "$work/linux/status.txt")), $(head -c 200 "$work/windows/err.txt" | tr '\n' ' '); running it again"
    rm -f "$work/windows/${name%.*}.ppm"
    (cd "$work/windows" && "$wine" "$windows" "$name" >out.txt 2>err.txt; echo $? >status.txt)
  fi
  # The console's line ends aside, the programs must say the same. Wine's own lines ("wine: ...",
  # seen once: a fault in one of its threads after the program had finished) are said, not compared.
  sed -i 's/\r$//' "$work/windows/err.txt" "$work/windows/out.txt"
  if grep -q '^wine: ' "$work/windows/err.txt"; then
    echo "$file: Wine said: $(grep '^wine: ' "$work/windows/err.txt" | head -3 | tr '\n' ' ')"
    sed -i '/^wine: /d' "$work/windows/err.txt"
  fi
  ppm="${name%.*}.ppm"
  for part in status.txt out.txt err.txt "$ppm"; do
    if [ -e "$work/linux/$part" ] || [ -e "$work/windows/$part" ]; then
      if ! cmp -s "$work/linux/$part" "$work/windows/$part"; then
        echo "$file: $part differs"
        diff <(head -c 300 "$work/linux/$part" 2>/dev/null | cat -v) <(head -c 300 "$work/windows/$part" 2>/dev/null | cat -v)
        failed=$((failed + 1))
      fi
    fi
  done
  checked=$((checked + 1))
  rm -rf "$work/linux" "$work/windows"
done < <(find "$corpus" -type f -iname '*.bmp' -print0 | sort -z)
echo "$checked files, $failed differences"
[ "$checked" -gt 0 ] && [ "$failed" -eq 0 ]
