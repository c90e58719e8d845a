#!/usr/bin/env bash
# Builds the fuzz targets outside the main build, with clang.
#   fuzz/build.sh          libFuzzer binaries (address + undefined sanitizers):
#                          build-fuzz/reader_fuzz, one input through the reader, seeds in
#                          build-fuzz/seeds (our fixtures, plus the real files from
#                          ../shared/testdata/real when present);
#                          build-fuzz/run_fuzz, one input through a whole run of the program
#                          (first byte: the command), seeds in build-fuzz/run_seeds (each seed
#                          file once per command)
#   fuzz/build.sh runner   build-fuzz/corpus_runner: the reader's target with a plain main() that
#                          runs a corpus once under AddressSanitizer and UndefinedBehaviorSanitizer
#   fuzz/build.sh replay   build-fuzz/run_replay: the whole run's target with a plain main() that
#                          runs files once under the same sanitizers, and its seeds in
#                          build-fuzz/run_seeds (as for run_fuzz)
# Run the fuzzers with: build-fuzz/reader_fuzz -max_total_time=600 build-fuzz/corpus build-fuzz/seeds
#                  and: build-fuzz/run_fuzz -close_fd_mask=1 -max_total_time=600 build-fuzz/run_corpus build-fuzz/run_seeds
# (they limit themselves to -rss_limit_mb=2048 -malloc_limit_mb=2048 unless told otherwise,
# run_fuzz also to -timeout=20; the corpus runner takes --rss-limit-mb, 2048 by default).
# ZAFFREL_FUZZ_JUDGE=1 build-fuzz/run_fuzz FILES... replays inputs and has exiftool and
# dcraw_emu judge every output written.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-fuzzer}
out="$root/build-fuzz"
# The replay shares the corpus runner's objects: the same sources with the same flags.
objs=$mode
if [ "$mode" = replay ]; then objs=runner; fi
mkdir -p "$out/obj-$objs"
CXX=${CXX:-clang++}
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -ffp-contract=off -fsanitize=address,undefined
       -fno-sanitize-recover=undefined -I"$root" -I"$root/tests" $(pkg-config --cflags libjxl)
       -DZAFFREL_RUN_FUZZ_FRAME="\"$out/run_frame.dng\"")
if [ "$mode" = fuzzer ]; then flags+=(-fsanitize=fuzzer-no-link); fi
libs=(-lz -ljpeg $(pkg-config --libs libjxl libjxl_threads) -lexpat -lpthread)

reader_srcs=$(cd "$root" && find sdk platform -name '*.cpp' | sort)
program_srcs=$(cd "$root" && find app io stacking imageops analysis -name '*.cpp' ! -path app/main.cpp | sort)
if [ "$mode" = fuzzer ]; then
  all_srcs="$reader_srcs $program_srcs fuzz/reader_target.cpp fuzz/run_target.cpp"
elif [ "$mode" = replay ]; then
  all_srcs="$reader_srcs $program_srcs fuzz/run_target.cpp fuzz/replay_main.cpp"
else
  all_srcs="$reader_srcs fuzz/reader_target.cpp fuzz/corpus_runner.cpp"
fi
objects() { for src in "$@"; do echo "$out/obj-$objs/${src//\//_}.o"; done; }
# Compile in parallel, only what changed (a source, or any header of ours newer than its object).
export CXX out objs root
printf '%s\n' $all_srcs |
  xargs -P "$(( $(nproc) < 4 ? $(nproc) : 4 ))" -I{} bash -c '
    src="$1"; shift
    obj="$out/obj-$objs/${src//\//_}.o"
    if [ ! -f "$obj" ] || [ "$root/$src" -nt "$obj" ] ||
       [ -n "$(cd "$root" && find sdk platform app io stacking imageops analysis tests/support fuzz -name "*.h" -newer "$obj" -print -quit)" ]; then
      "$CXX" "$@" -c "$root/$src" -o "$obj"
    fi' _ {} "${flags[@]}"
# The reader's seeds (build-fuzz/seeds) and the whole run's (build-fuzz/run_seeds).
write_seeds() {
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

  # The whole run's seeds: small frames with the metadata a camera gives (EXIF, noise profile,
  # opcode lists (one with a gain map, one with per-site gain maps and bad pixels to apply),
  # gain table maps (one promising more gains than it
  # holds), crops, black patterns, linearisation tables, other
  # layouts), the reader's seeds, each behind every command byte; and the valid companion
  # frame some commands merge the input with.
  make="$root/tests/fixtures/make_dng.py"
  "$make" "$out/run_frame.dng" --seed 7 --noise 20 --noise-profile 1e-5 1e-7
  variants="$out/run_variants"
  rm -rf "$variants" "$out/run_seeds"
  mkdir -p "$variants" "$out/run_seeds"
  n=0
  while IFS= read -r options; do
    echo "$variants/v$((n++)).dng $options"
  done >"$out/run_variants.txt" <<'LIST'
--seed 2 --noise 20 --noise-profile 1e-5 1e-7
--seed 3 --exposure-time 1/25 --shift 2 1
--seed 4 --opcode-lists --crop 2 2 56 40
--seed 5 --linear
--seed 6 --mono
--seed 8 --black-sites 500 510 520 530 --black-delta 3 --white-tag 15000
--seed 9 --linearize 256 --bits 12 --big-endian
--seed 10 --margins 2 4 2 4 --orientation 6 --baseline-exposure 0.5
--seed 11 --cfa 1021 --colour-gains 1.5 1 1.2
--seed 12 --scene flat --level 0.5 --vignette 0.5
--seed 13 --scene flat --level 0 --iso 800 --exposure-time 30
--seed 14 --width 16 --height 12 --default-scale 2 1
--seed 15 --gain-table-map --opcode-lists
--seed 16 --gain-table-map-bytes 00000002000000023ff00000000000003ff000000000000000000000000000000000000000000000000000020000000000000000000000003f800000000000003f8000003f8000003f8000003f800000
--seed 17 --opcode-list 3 000000010000000901030000000000000000005c000000000000000000000030000000400000000000000001000000010000000100000002000000023fe00000000000003fe000000000000000000000000000000000000000000000000000013f8000003f8000003f8000003f800000
--seed 18 --gain-maps --bad-pixels 4
LIST
  "$make" --batch "$out/run_variants.txt"
  cp "$out"/seeds/*.dng "$variants/"
  commands=$(awk '/kCommands = \{/ { on = 1; next } on && /^};/ { exit } on && /^    \{/ { n++ } END { print n }' "$root/fuzz/run_target.cpp")
  for f in "$variants"/*; do
    for ((c = 0; c < commands; ++c)); do
      { printf "\\$(printf '%03o' "$c")"; cat "$f"; } >"$out/run_seeds/$c-$(basename "$f")"
    done
  done
}

# Only the objects of today's sources: one left from a moved or deleted file would clash.
if [ "$mode" = fuzzer ]; then
  "$CXX" "${flags[@]}" -fsanitize=fuzzer $(objects $reader_srcs fuzz/reader_target.cpp) "${libs[@]}" -o "$out/reader_fuzz"
  "$CXX" "${flags[@]}" -fsanitize=fuzzer $(objects $reader_srcs $program_srcs fuzz/run_target.cpp) "${libs[@]}" \
    -o "$out/run_fuzz"
  write_seeds
  echo "built $out/reader_fuzz; seeds in $out/seeds"
  echo "built $out/run_fuzz; seeds in $out/run_seeds"
elif [ "$mode" = replay ]; then
  "$CXX" "${flags[@]}" $(objects $all_srcs) "${libs[@]}" -o "$out/run_replay"
  write_seeds
  echo "built $out/run_replay; seeds in $out/run_seeds"
else
  "$CXX" "${flags[@]}" $(objects $all_srcs) "${libs[@]}" -o "$out/corpus_runner"
  echo "built $out/corpus_runner"
fi
