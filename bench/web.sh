#!/usr/bin/env bash
# Times the browser build beside the native pixdrop: the WebAssembly module in Node and in Chromium
# (on the page's thread, and through the page's worker) against the native program on the 24-bit and
# the 8-bit palette input, run by run in turn, and the drop page's peak memory while it converts them
# (bench/web.mjs).
#
#   bench/web.sh [WIDTH HEIGHT]     (default 6000 4000; PXBENCH_RUNS=N runs each N times, default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup
cmake --preset release -DPIXDROP_BENCHMARKS=ON >/dev/null
cmake --build --preset release >/dev/null
cmake --preset web >/dev/null
cmake --build --preset web >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "inputs: ${1:-6000} x ${2:-4000} in $work"
build/release/bench/pxbench-inputs "$work" "${1:-6000}" "${2:-4000}" >/dev/null
build/release/bin/pxdib convert --format 8bit "$work/rgb24.bmp" "$work/pal8.bmp"
sync
node bench/web.mjs --native build/release/bin/pixdrop --site build/web/site "$work/rgb24.bmp" "$work/pal8.bmp"
