#!/usr/bin/env bash
# Builds the codec fuzz targets with clang (libFuzzer, AddressSanitizer, UBSan) outside the main
# build, and a seed corpus per target from our encoders (plus the real lossless JPEG tiles of
# ../shared when present).
#   fuzz/build_codecs.sh [out-dir]     build into out-dir (default build-fuzz-codecs)
#   build-fuzz-codecs/fuzz_ljpeg build-fuzz-codecs/corpus/ljpeg -max_total_time=60 -close_fd_mask=2
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build-fuzz-codecs}
mkdir -p "$out/obj"
CXX=${CXX:-clang++}
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined -I"$root")
libs=(-lz -ljpeg $(pkg-config --libs libjxl libjxl_threads))
objs=()
for src in "$root"/sdk/codec/*.cpp "$root"/sdk/core/errors.cpp "$root"/platform/*.cpp; do
  obj="$out/obj/$(basename "${src%.cpp}").o"
  $CXX "${flags[@]}" -fsanitize=fuzzer-no-link -c "$src" -o "$obj"
  objs+=("$obj")
done
for target in ljpeg deflate tiff_plain jpeg jxl; do
  $CXX "${flags[@]}" -fsanitize=fuzzer "$root/fuzz/fuzz_$target.cpp" "${objs[@]}" "${libs[@]}" -o "$out/fuzz_$target"
done
$CXX "${flags[@]}" "$root/fuzz/make_seeds.cpp" "${objs[@]}" "${libs[@]}" -o "$out/make_seeds"
"$out/make_seeds" "$out/corpus"
tiles="${ZAFFREL_SHARED_DIR:-$root/../shared}/testdata/real/ljpeg-tiles"
if [ -d "$tiles" ]; then cp "$tiles"/*.ljp "$out/corpus/ljpeg/"; fi
echo "fuzz targets in $out"
