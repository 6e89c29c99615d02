#!/bin/sh
# Builds the protocol's fuzz target with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) in a build of its own and runs it for a
# bounded time.
#
#   tests/protocol/fuzz/run-fuzz.sh [seconds]       (default 60)
#
# Environment: FUZZ_BUILD_DIR (default build/protocol-fuzz under the tree),
# CLANG (default clang-16), JOBS (default 6). The corpus grows in
# $FUZZ_BUILD_DIR/corpus across runs; it starts from seeds the codec
# writes and from the kept regression inputs (regressions/*.hex, hex text).
# A finding is written to $FUZZ_BUILD_DIR/artifacts/ and printed as hex,
# ready to keep in regressions/; the script then exits non-zero.
set -eu

seconds=${1:-60}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build/protocol-fuzz}
clang=${CLANG:-clang-16}
jobs=${JOBS:-6}

command -v "$clang" >/dev/null || { echo "run-fuzz: $clang not found (scripts/deps/protocol.apt lists it)" >&2; exit 2; }
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="$clang" -DCMAKE_CXX_COMPILER="${clang%%-*}++${clang#clang}" \
  -DCMAKE_CXX_FLAGS="$sanitize" -DCMAKE_C_FLAGS="$sanitize" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build" -j "$jobs"

corpus=$build/corpus
artifacts=$build/artifacts
mkdir -p "$corpus" "$artifacts"
"$build/protocol_fuzz_seeds" "$corpus"
for kept in "$here"/regressions/*.hex; do
  [ -e "$kept" ] || continue
  perl -ne 'print pack("H*", join "", /[0-9A-Fa-f]{2}/g)' "$kept" > "$corpus/kept-$(basename "$kept" .hex)"
done

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
"$build/protocol_downlink_fuzz" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=20 \
  -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" || status=$?
if [ "$status" -ne 0 ]; then
  for f in "$artifacts"/*; do
    [ -f "$f" ] || continue
    echo "run-fuzz: finding $f, as hex for regressions/:"
    perl -e 'local $/; print unpack("H*", <STDIN>), "\n"' < "$f" | fold -w 64
  done
fi
exit "$status"
