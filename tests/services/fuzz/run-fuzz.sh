#!/bin/sh
# Builds the library service's fuzz targets with clang (libFuzzer,
# AddressSanitizer, UndefinedBehaviorSanitizer) in a build of their own
# and runs each for a bounded time.
#
#   tests/services/fuzz/run-fuzz.sh [seconds per target]   (default 60)
#
# Environment: FUZZ_BUILD_DIR (default build/library-fuzz under the tree),
# CLANG (default clang-16), JOBS (default 6). Each target's corpus grows in
# $FUZZ_BUILD_DIR/corpus-<target>; a finding is written to
# $FUZZ_BUILD_DIR/artifacts/ and printed as hex; the script then exits
# non-zero.
set -eu

seconds=${1:-60}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build/library-fuzz}
clang=${CLANG:-clang-16}
jobs=${JOBS:-6}

command -v "$clang" >/dev/null || { echo "run-fuzz: $clang not found (scripts/deps/protocol.apt lists it)" >&2; exit 2; }
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="$clang" -DCMAKE_CXX_COMPILER="${clang%%-*}++${clang#clang}" \
  -DCMAKE_CXX_FLAGS="$sanitize" -DCMAKE_C_FLAGS="$sanitize" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build" -j "$jobs"

artifacts=$build/artifacts
mkdir -p "$artifacts"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Seeds: a preset text with every escape (mode byte 0) and a map (mode 1);
# paths at the edges of each rule.
seed() { mkdir -p "$1"; printf "$3" > "$1/$2"; }
seed "$build/corpus-preset_format_fuzz" text '\000a=1\nb=x=y\n# c\n! d\ne:f\nk=\\\\u00e4\\\\n\\\\t\\\\\\\\\\\\u0020 \nlone\n'
seed "$build/corpus-preset_format_fuzz" map '\001station.callsign\000 DL1ABC \000rf\000a\tb\nc\r\\\\'
seed "$build/corpus-package_path_fuzz" plain 'lib/util.lua'
seed "$build/corpus-package_path_fuzz" drive 'C:/x.lua'
seed "$build/corpus-package_path_fuzz" dots 'a/../b'

status=0
for target in preset_format_fuzz package_path_fuzz; do
  "$build/$target" -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=2048 -timeout=20 \
    -print_final_stats=1 -artifact_prefix="$artifacts/$target-" "$build/corpus-$target" || status=$?
  [ "$status" -eq 0 ] || break
done
if [ "$status" -ne 0 ]; then
  for f in "$artifacts"/*; do
    [ -f "$f" ] || continue
    echo "run-fuzz: finding $f, as hex:"
    perl -e 'local $/; print unpack("H*", <STDIN>), "\n"' < "$f" | fold -w 64
  done
fi
exit "$status"
