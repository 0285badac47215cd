#!/usr/bin/env bash
# Times the converter on large inputs of every format, beside other converters where they are
# installed, and runs the micro-benchmarks. Usage: bench/run.sh [WIDTH HEIGHT]  (default 6000 4000)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup
cmake --preset release -DPIXDROP_BENCHMARKS=ON >/dev/null
cmake --build --preset release >/dev/null
bin=build/release
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$bin/bench/pxbench-inputs" "$work" "${1:-6000}" "${2:-4000}"
"$bin/app/pxdib" convert --format 8bit "$work/rgb24.bmp" "$work/pal8.bmp"
"$bin/app/pxdib" convert --format 8bit-rle "$work/pal8.bmp" "$work/rle8.bmp" 2>/dev/null || true
"$bin/app/pxdib" convert --format 4bit-rle "$work/pal8.bmp" "$work/rle4.bmp" 2>/dev/null || true

# Median wall time of five runs and the peak memory of the last, for one command.
measure() {
  local times=() peak=0
  for _ in 1 2 3 4 5; do
    local out
    out=$( { /usr/bin/time -f "%e %M" "$@" >/dev/null 2>/dev/null; } 2>&1 | tail -1)
    times+=("${out% *}")
    peak=${out#* }
  done
  printf '%s %s\n' "$(printf '%s\n' "${times[@]}" | sort -n | sed -n 3p)" "$peak"
}

printf '%-20s %10s %10s %14s\n' input size pixdrop/s "peak MiB"
for input in "$work"/*.bmp; do
  name=$(basename "$input")
  read -r seconds peak < <(measure "$bin/app/pixdrop" "$input")
  printf '%-20s %9dM %10s %14d\n' "$name" $(( $(stat -c %s "$input") / 1048576 )) "$seconds" $((peak / 1024))
  for peer in bmptopnm; do
    if command -v "$peer" >/dev/null; then
      read -r seconds peak < <(measure sh -c "$peer '$input' >/dev/null")
      printf '%-20s %10s %10s %14d  (%s)\n' "" "" "$seconds" $((peak / 1024)) "$peer"
    fi
  done
done

for format in 8bit halftone; do
  for method in low high; do
    [ "$format" = halftone ] && [ "$method" = high ] && continue
    read -r seconds peak < <(measure "$bin/app/pxdib" convert --format "$format" --method "$method" "$work/rgb24.bmp" "$work/out.bmp")
    printf 'pxdib convert %-10s %-5s %8s s %8d MiB\n' "$format" "$method" "$seconds" $((peak / 1024))
  done
done

"$bin/bench/pxbench-micro" --benchmark_min_time=0.2
