#!/usr/bin/env bash
# Builds the decoders' libFuzzer harness with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# in build-fuzz/ (apart from the normal build) and runs it on a corpus seeded from the test photos.
#   bash scripts/fuzz_decoders.sh [seconds, default 60] [further libFuzzer options]
# Findings (crash-*, leak-*, timeout-*) are written to build-fuzz/findings/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
shift || true
build="${QUORVEL_FUZZ_BUILD:-$root/build-fuzz}"
jobs="${QUORVEL_JOBS:-$(nproc)}"
command -v clang++ >/dev/null || { echo "fuzz_decoders.sh: clang++ is needed" >&2; exit 1; }
bash "$root/scripts/setup.sh"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DQUORVEL_FUZZ=ON -DQUORVEL_TESTS=OFF -DQUORVEL_BENCHMARKS=OFF >/dev/null
fi
cmake --build "$build" -j "$jobs" --target decode_fuzz

# Seeds: the test photos, and small copies of one in every format the opener reads.
corpus="$build/corpus"
mkdir -p "$corpus" "$build/findings"
data="$root/third_party/testdata"
for f in astronaut.png camera.png grace_hopper.jpg sh0r.pgm; do
  [ -f "$data/$f" ] && cp -n "$data/$f" "$corpus/" || true
done
if command -v convert >/dev/null && [ -f "$data/grace_hopper.jpg" ]; then
  src="$data/grace_hopper.jpg"
  for out in small.gif small.bmp small.webp small.pgm small.png small.jpg; do
    [ -f "$corpus/$out" ] || convert "$src" -resize 48x48 "$corpus/$out" 2>/dev/null || true
  done
  [ -f "$corpus/lzw.tif" ] || convert "$src" -resize 48x48 -compress lzw "$corpus/lzw.tif" || true
  [ -f "$corpus/tiled.tif" ] ||
    convert "$src" -resize 48x48 -define tiff:tile-geometry=16x16 "$corpus/tiled.tif" || true
  [ -f "$corpus/palette.tif" ] || convert "$src" -resize 48x48 -colors 16 "$corpus/palette.tif" || true
  [ -f "$corpus/fax.tif" ] ||
    convert "$src" -resize 48x48 -monochrome -compress group4 "$corpus/fax.tif" || true
fi

# Huge claimed sizes are refused by the decoders; an allocation past the limit is a finding.
export ASAN_OPTIONS="allocator_may_return_null=1:detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd "$build/findings"
exec "$build/tests/fuzz/decode_fuzz" -max_total_time="$seconds" -rss_limit_mb=4096 \
  -malloc_limit_mb=2048 -timeout=20 -max_len=262144 "$@" "$corpus"
