#!/bin/sh
# Stands in for the DNG converter in the tests. Records its argument vector (NUL-separated) in
# $FAKE_CONVERTER_LOG, then writes one DNG per file argument into the -d folder, named like the
# converter does: the -o name for the first, with _k before .DNG for the k-th. Each "raw" input
# is a copy of a DNG under another name, so the copy is the converted file.
# $FAKE_CONVERTER_MODE: "fail" exits 3 without writing, "nothing" exits 0 without writing.
log=${FAKE_CONVERTER_LOG:-/dev/null}
printf '%s\0' "$0" "$@" > "$log"
case "${FAKE_CONVERTER_MODE:-}" in
  fail) exit 3 ;;
  nothing) exit 0 ;;
esac
dir=
name=
k=0
while [ $# -gt 0 ]; do
  case "$1" in
    -d) dir=$2; shift 2; continue ;;
    -o) name=$2; shift 2; continue ;;
    -l|-u|-mp|-p0) shift; continue ;;
  esac
  if [ -z "$dir" ] || [ -z "$name" ]; then echo "fake converter: file before -d/-o" >&2; exit 2; fi
  if [ "$k" -eq 0 ]; then out="$dir/$name"; else out="$dir/${name%.DNG}_$k.DNG"; fi
  if [ -e "$out" ]; then echo "fake converter: refusing to overwrite $out" >&2; exit 5; fi
  cp -- "$1" "$out" || exit 4
  k=$((k + 1))
  shift
done
