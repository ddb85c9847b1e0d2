#!/usr/bin/env bash
# Runs every fuzz target (or the ones named) for a bounded time each, one
# after the other: fuzz/run.sh SECONDS [TARGET...]. Needs `make fuzz` first.
# Each target's corpus grows in build-fuzz/corpus/<target>, seeded from
# build-fuzz/seeds/<target> and from the inputs of past faults in
# fuzz/regressions/<target>; the input of a new fault lands in
# build-fuzz/crashes/<target>/. Exits 1 when any target found a fault.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(realpath -m "${FUZZ_BUILD_DIR:-$here/../build-fuzz}")"
seconds="${1:-60}"
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(fuzz_manifest fuzz_follow fuzz_decode_png fuzz_decode_jpeg fuzz_decode_tiff
           fuzz_decode_bmp fuzz_detect_photo)
fi
if [ ! -x "$build/make_fuzz_seeds" ]; then
  echo "no fuzz build in $build: run 'make fuzz' first" >&2
  exit 2
fi
"$build/make_fuzz_seeds" "$build/seeds"
# The targets write their inputs to files; keep those inside the build.
export TMPDIR="$build/tmp"
mkdir -p "$TMPDIR"

failed=()
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t" "$build/crashes/$t"
  inputs=("$build/corpus/$t" "$build/seeds/$t")
  [ -d "$here/regressions/$t" ] && inputs+=("$here/regressions/$t")
  dict=()
  case "$t" in fuzz_manifest|fuzz_follow) dict=(-dict="$here/manifest.dict") ;; esac
  echo "== $t: ${seconds} s"
  # Inputs are at most 4 KiB; one that takes ten seconds or 2 GiB is a
  # finding in itself.
  if ! "$build/$t" "${inputs[@]}" "${dict[@]}" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
      -print_final_stats=1 -artifact_prefix="$build/crashes/$t/" \
      >"$build/$t.log" 2>&1; then
    failed+=("$t")
    echo "   FAULT: see $build/$t.log and $build/crashes/$t/"
    grep -m1 -E "fuzz check failed|ERROR: |runtime error|deadly signal|ALARM|out-of-memory" \
      "$build/$t.log" | sed 's/^/   /'
  fi
  grep -E "^(stat::number_of_executed_units|stat::new_units_added)" "$build/$t.log" | sed 's/^/   /'
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "faults found by: ${failed[*]}"
  exit 1
fi
echo "no faults found"
