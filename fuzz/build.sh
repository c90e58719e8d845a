#!/usr/bin/env bash
# Builds the reader's fuzz target outside the main build, with clang.
#   fuzz/build.sh          libFuzzer binary build-fuzz/reader_fuzz (address + undefined sanitizers)
#                          and a seed corpus in build-fuzz/seeds (our fixtures, plus the real
#                          files from ../shared/testdata/real when present)
#   fuzz/build.sh runner   build-fuzz/corpus_runner: the same target with a plain main() that runs
#                          a corpus once under AddressSanitizer and UndefinedBehaviorSanitizer
# Run the fuzzer with: build-fuzz/reader_fuzz -max_total_time=600 build-fuzz/corpus build-fuzz/seeds
# (it limits itself to -rss_limit_mb=2048 -malloc_limit_mb=2048 unless told otherwise; the
# corpus runner takes --rss-limit-mb, 2048 by default)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-fuzzer}
out="$root/build-fuzz"
mkdir -p "$out/obj-$mode"
CXX=${CXX:-clang++}
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined
       -I"$root" -I"$root/tests" $(pkg-config --cflags libjxl))
if [ "$mode" = fuzzer ]; then flags+=(-fsanitize=fuzzer-no-link); fi
libs=(-lz -ljpeg $(pkg-config --libs libjxl libjxl_threads) -lexpat -lpthread)

srcs=$(cd "$root" && find sdk platform -name '*.cpp' | sort)
# Compile in parallel, only what changed.
export CXX out mode root
printf '%s\n' $srcs fuzz/reader_target.cpp $( [ "$mode" = runner ] && echo fuzz/corpus_runner.cpp ) |
  xargs -P "$(( $(nproc) < 4 ? $(nproc) : 4 ))" -I{} bash -c '
    src="$1"; shift
    obj="$out/obj-$mode/${src//\//_}.o"
    if [ ! -f "$obj" ] || [ "$root/$src" -nt "$obj" ] || [ -n "$(find "$root/sdk" "$root/tests/support" -name "*.h" -newer "$obj" -print -quit)" ]; then
      "$CXX" "$@" -c "$root/$src" -o "$obj"
    fi' _ {} "${flags[@]}"
# Only the objects of today's sources: one left from a moved or deleted file would clash.
objs=()
for src in $srcs fuzz/reader_target.cpp $( [ "$mode" = runner ] && echo fuzz/corpus_runner.cpp ); do
  objs+=("$out/obj-$mode/${src//\//_}.o")
done
if [ "$mode" = fuzzer ]; then
  "$CXX" "${flags[@]}" -fsanitize=fuzzer "${objs[@]}" "${libs[@]}" -o "$out/reader_fuzz"
  rm -rf "$out/seeds"
  mkdir -p "$out/seeds"
  # The seed writer needs no sanitizers and no reader; build it plainly.
  "$CXX" -std=c++20 -O1 -I"$root" -I"$root/tests" "$root/fuzz/corpus_runner.cpp" -x c++ - -lz -o "$out/write_seeds" <<'CPP'
#include <cstddef>
#include <cstdint>
extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }
CPP
  "$out/write_seeds" --write-seeds "$out/seeds"
  shared="${ZAFFREL_SHARED_DIR:-$root/../shared}/testdata/real"
  if [ -d "$shared" ]; then
    find "$shared" -type f \( -name '*.dng' -o -name '*.ljp' \) -size -200k -exec cp {} "$out/seeds/" \;
  fi
  echo "built $out/reader_fuzz; seeds in $out/seeds"
else
  "$CXX" "${flags[@]}" "${objs[@]}" "${libs[@]}" -o "$out/corpus_runner"
  echo "built $out/corpus_runner"
fi
