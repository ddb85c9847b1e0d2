#!/usr/bin/env bash
# Times the whole engine as a user runs it: the sample roll repeated into a
# roll of 36 previews, and the real scans beside the repository when they are
# there. Usage: bench/time_engine.sh [build-dir]   (after `make build`)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
engine=${1:-$root/build}/kestrine-engine
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

{
    printf '{"version":1,"settings":{"format":"auto","target":"inside_image","minConfidence":0.5,"maxRotationDegrees":3},"photos":['
    for i in $(seq 0 35); do
        preview=$(ls "$root"/examples/previews/* | sed -n "$((i % 3 + 1))p")
        [ "$i" -gt 0 ] && printf ','
        printf '{"id":"f%02d","path":"%s"}' "$i" "$preview"
    done
    printf ']}\n'
} > "$work/roll36.json"

time_runs() {  # label, directory, manifest
    local start end
    for run in 1 2 3; do
        start=$(date +%s.%N)
        (cd "$2" && "$engine" "$3" > /dev/null)
        end=$(date +%s.%N)
        printf '%s run %d: %.3f s\n' "$1" "$run" "$(echo "$end - $start" | bc)"
    done
}

time_runs "36 sample previews" "$work" "$work/roll36.json"
realscans="$root/../shared/realscans"
if [ -f "$realscans/manifest.json" ]; then
    time_runs "9 real scans" "$realscans" manifest.json
fi
