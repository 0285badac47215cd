#!/usr/bin/env bash
# Times pixdrop and pxdib beside the floor (bench/Floor.c: one read of the file, one conversion into
# one output buffer, one write) and the converters users would pick instead, when they are installed
# (Debian: netpbm, imagemagick, python3-pil), and prints medians, peak memory and the ratios that the
# goals are set in; then runs the micro-benchmarks. pixdrop and the floor run in turn, and ÷floor is
# the median of their ratios run by run.
#
#   bench/run.sh [WIDTH HEIGHT]     (default 6000 4000; PXBENCH_RUNS=N runs each command N times, default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup
cmake --preset release -DPIXDROP_BENCHMARKS=ON >/dev/null
cmake --build --preset release >/dev/null
build=build/release
runs=${PXBENCH_RUNS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The peers, by full path: a wrapper earlier on PATH would be timed instead.
bmptopnm=$(command -v /usr/bin/bmptopnm || true)
magick=$(command -v /usr/bin/convert || true)
pillow=
/usr/bin/python3 -c "import PIL" 2>/dev/null && pillow=/usr/bin/python3

echo "inputs: ${1:-6000} x ${2:-4000} in $work; $runs runs a command; medians"
mkdir -p "$work/big" "$work/one" "$work/many" "$work/medium" "$work/batch"
"$build/bench/pxbench-inputs" "$work/big" "${1:-6000}" "${2:-4000}"
mv "$work/big/small.bmp" "$work/one/64x64.bmp"
"$build/bin/pxdib" convert --format 8bit "$work/big/rgb24.bmp" "$work/big/pal8.bmp"
"$build/bin/pxdib" convert --format 8bit-rle "$work/big/pal8.bmp" "$work/big/rle8.bmp"
"$build/bin/pxdib" convert --format 4bit-rle "$work/big/pal8.bmp" "$work/big/rle4.bmp"
"$build/bench/pxbench-inputs" --small "$work/many" 500
# Written back now rather than in the middle of a measurement; for the same reason every output is
# removed once its input is measured.
sync

# Runs a command once to warm the caches, then $runs times (its standard output into a file), and
# prints the median wall time in milliseconds and the largest peak resident memory in MiB.
measure() {
  local times=() peak=0 start end kib
  "$@" >"$work/stdout" 2>"$work/stderr" || true
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s%N)
    if ! /usr/bin/time -f %M -o "$work/rss" "$@" >"$work/stdout" 2>"$work/stderr"; then
      echo "failed: $* ($(tail -1 "$work/stderr"))" >&2
      echo "- -"
      return
    fi
    end=$(date +%s%N)
    times+=($(((end - start) / 1000)))
    kib=$(tail -1 "$work/rss")
    ((kib > peak)) && peak=$kib
  done
  local median
  median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p")
  printf '%d.%03d %d\n' $((median / 1000)) $((median % 1000)) $((peak / 1024))
}

# Runs A and B in turn $runs times, after a run of each to warm the caches, and prints A's median wall
# time and B's in milliseconds, the median of the ratios A / B taken run by run (a drift in the
# machine's speed moves it least) and A's largest peak resident memory in MiB.
paired() {  # COMMAND_A... -- COMMAND_B...
  local a=() b=() times_a=() times_b=() peak=0 start middle end kib
  while [ "$1" != -- ]; do a+=("$1"); shift; done
  shift
  b=("$@")
  "${a[@]}" >"$work/stdout" 2>"$work/stderr" || true
  "${b[@]}" >"$work/stdout" 2>"$work/stderr" || true
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s%N)
    if ! /usr/bin/time -f %M -o "$work/rss" "${a[@]}" >"$work/stdout" 2>"$work/stderr"; then
      echo "failed: ${a[*]} ($(tail -1 "$work/stderr"))" >&2
      echo "- - - -"
      return
    fi
    middle=$(date +%s%N)
    kib=$(tail -1 "$work/rss")
    ((kib > peak)) && peak=$kib
    if ! /usr/bin/time -f %M -o "$work/rss" "${b[@]}" >"$work/stdout" 2>"$work/stderr"; then
      echo "failed: ${b[*]} ($(tail -1 "$work/stderr"))" >&2
      echo "- - - -"
      return
    fi
    end=$(date +%s%N)
    times_a+=($(((middle - start) / 1000)))
    times_b+=($(((end - middle) / 1000)))
  done
  printf '%s\n' "${times_a[@]}" | paste - <(printf '%s\n' "${times_b[@]}") | awk -v peak=$((peak / 1024)) '
    { a[NR] = $1; b[NR] = $2; r[NR] = $1 / $2 }
    function median(v, n,   i, j, t) {
      for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
      return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    END { printf "%.3f %.3f %.2f %d\n", median(a, NR) / 1000, median(b, NR) / 1000, median(r, NR), peak }'
}

ratio() { if [ "$1" = - ] || [ "$2" = - ]; then echo -; else awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; fi; }
verdict() { if [ "$1" = - ]; then echo "not measured"; else awk -v r="$1" -v g="$2" 'BEGIN { print (r <= g ? "met" : "MISSED") }'; fi; }
verdicts=()

pillow_ppm='import sys; from PIL import Image
for a in sys.argv[1:]: Image.open(a).convert("RGB").save(a + ".pil.ppm")'

printf '\n%-18s %9s %9s %9s %9s %9s %9s %9s %8s %8s  %s\n' input pixdrop/ms MiB "goal MiB" floor/ms bmptopnm/ms \
  convert/ms Pillow/ms "÷bmptopnm" "÷floor" goals
for input in "$work"/big/*.bmp "$work/one/64x64.bmp"; do
  name=$(basename "$input" .bmp)
  read -r ms floor vs_floor mib < <(paired "$build/bin/pixdrop" "$input" -- "$build/bench/pxbench-floor" "$input" \
    "$work/floor.ppm")
  netpbm=- im=- pil=- vs_netpbm=- goal_mib=-
  [ -z "$bmptopnm" ] || read -r netpbm _ < <(measure "$bmptopnm" "$input")
  [ -z "$magick" ] || read -r im _ < <(measure "$magick" "$input" "ppm:$work/im.ppm")
  [ -z "$pillow" ] || read -r pil _ < <(measure "$pillow" -c "$pillow_ppm" "$input")
  [ "$netpbm" = - ] || vs_netpbm=$(ratio "$ms" "$netpbm")
  if [ "$name" = 64x64 ]; then
    # Start-up dominates a small file.
    goals="÷floor ≤ 1.5: $(verdict "$vs_floor" 1.5)"
    [ "$netpbm" = - ] || goals+=", ÷bmptopnm ≤ 1.2: $(verdict "$vs_netpbm" 1.2)"
  else
    # No more than the source's pixels and 16 MiB: the program and the output's strip.
    goal_mib=$(($(stat -c %s "$input") / 1048576 + 16))
    # The floor is the anchor: the peers' own speed differs between machines of one kind.
    goals="÷floor ≤ 1.10: $(verdict "$vs_floor" 1.10), memory: $(verdict "$mib" "$goal_mib")"
  fi
  verdicts+=("$goals")
  printf '%-18s %9s %9s %9s %9s %9s %9s %9s %8s %8s  %s\n' "$name" "$ms" "$mib" "$goal_mib" "$floor" "$netpbm" "$im" \
    "$pil" "$vs_netpbm" "$vs_floor" "$goals"
  rm -f "${input%.bmp}.ppm" "$input.pil.ppm" "$work/floor.ppm" "$work/im.ppm" "$work/stdout"
done

echo
# Batches: one command on both cores against the same command held to one core (its files one
# after the other, as before the threads) and against a process a file.
"$build/bench/pxbench-inputs" "$work/medium" 1000 750 >/dev/null
for i in $(seq -w 1 200); do cp "$work/medium/rgb24.bmp" "$work/batch/p$i.bmp"; done
sync
batch() {  # LABEL FILES...
  local label=$1
  shift
  read -r ms mib < <(measure "$build/bin/pixdrop" "$@")
  read -r one _ < <(measure taskset -c 0 "$build/bin/pixdrop" "$@")
  read -r each _ < <(measure sh -c 'program=$1; shift; for f; do "$program" "$f"; done' sh "$build/bin/pixdrop" "$@")
  local vs_one
  vs_one=$(ratio "$ms" "$one")
  printf '%-34s %9s ms %6s MiB   one core %s ms, ÷ = %s (goal ≤ 0.6: %s)   a process each %s ms, ÷ = %s\n' \
    "pixdrop, $label" "$ms" "$mib" "$one" "$vs_one" "$(verdict "$vs_one" 0.6)" "$each" "$(ratio "$ms" "$each")"
  rm -f "${@/%.bmp/.ppm}"
}
batch "200 files of 1000 x 750" "$work"/batch/*.bmp
many=("$work"/many/*.bmp)
# Leaves pixdrop's time in ms for the rows below.
batch "${#many[@]} small files" "${many[@]}"
if [ -n "$pillow" ]; then
  read -r pil _ < <(measure "$pillow" -c "$pillow_ppm" "${many[@]}")
  printf '%-34s %9s ms   ÷ = %s (goal ≤ 0.5: %s)\n' "Pillow, one process" "$pil" "$(ratio "$ms" "$pil")" \
    "$(verdict "$(ratio "$ms" "$pil")" 0.5)"
fi
if [ -n "$bmptopnm" ]; then
  read -r netpbm _ < <(measure sh -c 'for f; do /usr/bin/bmptopnm "$f" >"$f.pnm"; done' sh "${many[@]}")
  printf '%-34s %9s ms\n' "bmptopnm, a process each" "$netpbm"
fi
rm -f "$work"/many/*.ppm "$work"/many/*.pnm

echo
rgb24="$work/big/rgb24.bmp"
reduce() {  # LABEL GOAL_RATIO PEER_LABEL PEER_COMMAND... -- PXDIB_ARGUMENTS...
  local label=$1 goal=$2 peer_label=$3
  shift 3
  local peer=()
  while [ "$1" != -- ]; do peer+=("$1"); shift; done
  shift
  read -r ms mib < <(measure "$build/bin/pxdib" convert "$@" "$rgb24" "$work/out.bmp")
  local line
  line=$(printf '%-30s %9s ms %6s MiB' "pxdib $label" "$ms" "$mib")
  if [ "${peer[0]}" != - ]; then
    read -r other _ < <(measure "${peer[@]}")
    line+=$(printf '   %s %s ms, ÷ = %s' "$peer_label" "$other" "$(ratio "$ms" "$other")")
    [ "$goal" = - ] || line+=$(printf ' (goal ≤ %s: %s)' "$goal" "$(verdict "$(ratio "$ms" "$other")" "$goal")")
  fi
  echo "$line"
}
im_colors=(-) im_web=(-) pil_web=(-) pil_cut=(-)
[ -z "$magick" ] || im_colors=("$magick" "$rgb24" +dither -colors 256 "$work/im.bmp")
[ -z "$magick" ] || im_web=("$magick" "$rgb24" -dither FloydSteinberg -remap netscape: "$work/im.bmp")
[ -z "$pillow" ] || pil_web=("$pillow" -c 'import sys; from PIL import Image
Image.open(sys.argv[1]).convert("P", palette=Image.Palette.WEB, dither=Image.Dither.FLOYDSTEINBERG).save(sys.argv[2])' \
  "$rgb24" "$work/pil.bmp")
[ -z "$pillow" ] || pil_cut=("$pillow" -c 'import sys; from PIL import Image
Image.open(sys.argv[1]).quantize(256, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE).save(sys.argv[2])' \
  "$rgb24" "$work/pil.bmp")
reduce "8-bit, Low method" 0.1 "convert +dither -colors 256" "${im_colors[@]}" -- --format 8bit --method low
reduce "8-bit, High method" 0.5 "convert +dither -colors 256" "${im_colors[@]}" -- --format 8bit --method high
reduce "8-bit, High method" - "Pillow median cut 256" "${pil_cut[@]}" -- --format 8bit --method high
reduce "halftone" 0.5 "Pillow web palette, diffused" "${pil_web[@]}" -- --format halftone
reduce "halftone" - "convert web palette, diffused" "${im_web[@]}" -- --format halftone

echo
"$build/bench/pxbench-micro" --benchmark_min_time=0.2
"$build/bench/pxbench-paint" --benchmark_min_time=0.2
