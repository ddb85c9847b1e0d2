#!/usr/bin/env bash
# Times the whole engine as a user runs it, one process per run, on the bench
# roll (48 varied previews rendered by make_sample_roll --bench), on the
# sample roll repeated into 36 previews, and on the real scans beside the
# repository when they are there. The bench roll is also run as 8 (or as many
# as there are processors) single-worker processes at once: how much a
# photo's CPU time grows when that many share the machine bounds the scaling
# any number of workers can reach on it.
#
#   bench/time_engine.sh [--baseline ENGINE] [--runs N] [--keep DIR] [build-dir]
#
# Run it after `make build`. With --baseline, a second engine (a build of an
# earlier commit) is timed in the same run, interleaved with this build (A B,
# then B A, A B, ...), so that both see the same load on a shared machine;
# the ratios baseline / new are the figures to compare, and
# every document of either engine must be byte-identical. Each figure is the
# median of N runs (3 by default). --keep DIR renders the bench roll into DIR
# (kept) and writes DIR/results.json, the document of the baseline (of this
# build without one). The real scans are looked for in REALSCANS_DIR, by
# default ../shared/realscans beside the repository.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage() { sed -n 's/^#   //p' "$0"; }
die() { echo "time_engine.sh: $*" >&2; exit 2; }

build=$root/build baseline="" runs=3 keep=""
while [ $# -gt 0 ]; do
    case $1 in
        --baseline) [ $# -ge 2 ] || die "--baseline needs an engine"; baseline=$2; shift 2 ;;
        --runs) [ $# -ge 2 ] || die "--runs needs a count"; runs=$2; shift 2 ;;
        --keep) [ $# -ge 2 ] || die "--keep needs a directory"; keep=$2; shift 2 ;;
        -h | --help) usage; exit 0 ;;
        -*) usage >&2; exit 2 ;;
        *) build=$1; shift ;;
    esac
done
case $runs in '' | *[!0-9]* | 0) die "--runs wants a whole number of at least 1" ;; esac
engine=$build/kestrine-engine
[ -x "$engine" ] || die "no engine at $engine (run make build first)"
[ -x "$build/make_sample_roll" ] || die "no make_sample_roll in $build (run make build first)"
[ -z "$baseline" ] || [ -x "$baseline" ] || die "no baseline engine at $baseline"
[ -x /usr/bin/time ] || die "needs /usr/bin/time (Debian package \"time\") for peak memory"
engine=$(cd "$(dirname "$engine")" && pwd)/$(basename "$engine")
[ -z "$baseline" ] || baseline=$(cd "$(dirname "$baseline")" && pwd)/$(basename "$baseline")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cores=$(nproc)
workers=$((cores < 8 ? cores : 8))
labels=(new)
engines=("$engine")
if [ -n "$baseline" ]; then
    labels+=(baseline)
    engines+=("$baseline")
fi

# The bench roll, with absolute paths in its manifest so that it runs from
# anywhere.
roll=$work/bench-roll
if [ -n "$keep" ]; then
    mkdir -p "$keep"
    roll=$(cd "$keep" && pwd)
fi
start=$(date +%s.%N)
"$build/make_sample_roll" --bench "$roll"
end=$(date +%s.%N)
photos=$(grep -c '"id":' "$roll/manifest.json")
types=$(sed -n 's/.*"path": ".*\.\([a-z]*\)"}.*/\1/p' "$roll/manifest.json" | sort | uniq -c |
        awk '{ printf "%s%d %s", (NR > 1 ? ", " : ""), $1, $2 }')
echo "bench roll: $photos previews ($types), rendered in $(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.1f", e - s }') s"

# One run: sets run_wall (seconds), run_cpu (user + system seconds) and
# run_peak (kilobytes) and leaves the document in $6.
run_once() {  # engine, workers, directory, manifest, label, document
    local start end user system
    start=$(date +%s.%N)
    if ! (cd "$3" && KESTRINE_THREADS=$2 /usr/bin/time -f '%U %S %M' -o "$work/usage" "$1" "$4" > "$6"); then
        echo "time_engine.sh: $5 engine failed on $4 with $2 workers" >&2
        exit 1
    fi
    end=$(date +%s.%N)
    run_wall=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", e - s }')
    read -r user system run_peak < <(tail -n 1 "$work/usage")
    run_cpu=$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')
}

# The same roll run by N single-worker processes at once, which share
# nothing but the machine itself (its caches, its memory bandwidth and the
# host under it): what a photo costs when N are worked on together. Sets
# run_wall to the time until the last one finished, run_cpu to their
# user + system time together and run_peak to the largest; the documents go
# to $6.1 .. $6.N.
run_copies() {  # engine, copies, directory, manifest, label, document prefix
    local start end k user system pids=() u s m
    start=$(date +%s.%N)
    for k in $(seq 1 "$2"); do
        (cd "$3" && KESTRINE_THREADS=1 exec /usr/bin/time -f '%U %S %M' -o "$work/usage.$k" "$1" "$4" > "$6.$k") &
        pids+=($!)
    done
    for k in "${!pids[@]}"; do
        if ! wait "${pids[$k]}"; then
            echo "time_engine.sh: $5 engine failed on $4 as one of $2 single-worker runs at once" >&2
            exit 1
        fi
    done
    end=$(date +%s.%N)
    run_wall=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", e - s }')
    user=0 system=0 run_peak=0
    for k in $(seq 1 "$2"); do
        read -r u s m < <(tail -n 1 "$work/usage.$k")
        user=$(awk -v a="$user" -v b="$u" 'BEGIN { print a + b }')
        system=$(awk -v a="$system" -v b="$s" 'BEGIN { print a + b }')
        [ "$m" -le "$run_peak" ] || run_peak=$m
    done
    run_cpu=$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')
}

median() {  # values...
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}

# Times every engine on a roll at the given worker counts, interleaved (the
# engine that goes first alternates from run to run), and leaves the medians
# in wall[label,workers], cpu[label,workers] and peak[label,workers] (MB),
# and in scaling[label] the median over runs of one run's wall at 1 worker
# over the same run's wall at $workers (when both were timed): the two walls
# of one run are taken seconds apart, so the machine's drift from run to run
# cancels out of each ratio. The worker count "copies" stands for $workers
# single-worker processes at once (run_copies); ceiling[label] is then the
# median over runs of $workers x the run's cpu time at 1 worker / the cpu
# time per copy: the scaling that $workers perfectly balanced workers would
# reach if every photo cost them what it costs a single-worker run sharing
# the machine with $workers - 1 others.
declare -A wall cpu peak scaling ceiling
documents=()
time_roll() {  # name, directory, manifest, worker counts...
    local name=$1 dir=$2 manifest=$3
    shift 3
    local -A walls cpus peaks by_run by_cpu
    local run w i k out ratios
    for run in $(seq 1 "$runs"); do
        for w in "$@"; do
            for i in $(seq 0 $((${#engines[@]} - 1))); do
                [ $((run % 2)) -eq 1 ] || i=$((${#engines[@]} - 1 - i))
                out=$work/$name-${labels[$i]}-$w-$run.json
                if [ "$w" = copies ]; then
                    run_copies "${engines[$i]}" "$workers" "$dir" "$manifest" "${labels[$i]}" "$out"
                    for k in $(seq 1 "$workers"); do documents+=("$out.$k"); done
                else
                    run_once "${engines[$i]}" "$w" "$dir" "$manifest" "${labels[$i]}" "$out"
                    documents+=("$out")
                fi
                walls[${labels[$i]},$w]+=" $run_wall"
                by_run[${labels[$i]},$w,$run]=$run_wall
                by_cpu[${labels[$i]},$w,$run]=$run_cpu
                cpus[${labels[$i]},$w]+=" $run_cpu"
                peaks[${labels[$i]},$w]+=" $run_peak"
            done
        done
    done
    for key in "${!walls[@]}"; do
        # shellcheck disable=SC2086  # the lists are words on purpose
        wall[$key]=$(median ${walls[$key]})
        # shellcheck disable=SC2086
        cpu[$key]=$(median ${cpus[$key]})
        # shellcheck disable=SC2086
        peak[$key]=$(median ${peaks[$key]} | awk '{ printf "%.1f", $1 / 1024 }')
    done
    for i in "${labels[@]}"; do
        [ -n "${by_run[$i,1,1]:-}" ] && [ -n "${by_run[$i,$workers,1]:-}" ] || continue
        ratios=""
        for run in $(seq 1 "$runs"); do
            ratios+=" $(awk -v a="${by_run[$i,1,$run]}" -v b="${by_run[$i,$workers,$run]}" 'BEGIN { print a / b }')"
        done
        # shellcheck disable=SC2086
        scaling[$i]=$(median $ratios)
        [ -n "${by_run[$i,copies,1]:-}" ] || continue
        ratios=""
        for run in $(seq 1 "$runs"); do
            ratios+=" $(awk -v a="${by_cpu[$i,1,$run]}" -v b="${by_cpu[$i,copies,$run]}" -v n="$workers" 'BEGIN { print n * n * a / b }')"
        done
        # shellcheck disable=SC2086
        ceiling[$i]=$(median $ratios)
    done
}

# Every document of a roll must equal the first one, byte for byte: any
# worker count, either engine.
check_documents() {  # name
    local reference="" doc differing=0 count=0
    for doc in "${documents[@]}"; do
        case $(basename "$doc") in "$1"-*) ;; *) continue ;; esac
        count=$((count + 1))
        if [ -z "$reference" ]; then
            reference=$doc
        elif ! cmp -s "$reference" "$doc"; then
            echo "  DIFFERENT: $(basename "$doc") from $(basename "$reference")"
            differing=$((differing + 1))
        fi
    done
    if [ "$differing" -eq 0 ]; then
        echo "  documents: $count, all byte-identical (every run, worker count and engine)"
    else
        echo "  documents: $differing of $count differ"
        failed=1
    fi
}

statuses() {  # document
    local s out=""
    for s in ok skipped failed; do
        out+="${out:+, }$(grep -o "\"status\":\"$s\"" "$1" | wc -l) $s"
    done
    echo "$out"
}

# A row: the figure of each engine, and baseline / new when there is one.
row() {  # title, unit, new value, baseline value
    awk -v t="$1" -v u="$2" -v n="$3" -v b="$4" -v with_baseline="${baseline:+1}" 'BEGIN {
        f = u == "s" ? "%10.4f %-3s" : u == "x" ? "%10.2f %-3s" : "%10.1f %-3s"
        printf "  %-34s " f, t, n, u
        if (with_baseline) printf " " f " %8.2f", b, u, (n > 0 ? b / n : 0)
        printf "\n" }'
}

header() {
    if [ -n "$baseline" ]; then
        printf '  %-34s %14s %14s %8s\n' "figure" "new" "baseline" "base/new"
    else
        printf '  %-34s %14s\n' "figure" "new"
    fi
}

failed=0
echo "median of $runs runs, $workers workers = min(8, $cores processors)"
[ -z "$baseline" ] || echo "baseline: $baseline"

time_roll bench "$roll" "$roll/manifest.json" 1 "$workers" 64 copies
echo
echo "bench roll, $photos previews: $(statuses "$work/bench-new-1-1.json")"
header
figure() {  # label -> the figures of one engine, one per line
    awk -v n="$photos" -v w1="${wall[$1,1]}" -v ww="${wall[$1,$workers]}" -v c1="${cpu[$1,1]}" \
        -v p1="${peak[$1,1]}" -v pw="${peak[$1,$workers]}" -v p64="${peak[$1,64]}" \
        -v cw="${cpu[$1,$workers]}" -v sc="${scaling[$1]}" -v ce="${ceiling[$1]}" -v cc="${cpu[$1,copies]}" \
        -v k="$workers" 'BEGIN {
        print w1 / n; print ww / n; print sc; print c1 / n; print cw / n; print cc / (k * n); print ce
        print p1; print pw; print p64; print (p64 - p1) / 63 }'
}
mapfile -t new < <(figure new)
base=("${new[@]}")
[ -z "$baseline" ] || mapfile -t base < <(figure baseline)
titles=("wall per photo, 1 worker" "wall per photo, $workers workers" "scaling 1 -> $workers workers"
        "cpu per photo, 1 worker" "cpu per photo, $workers workers" "cpu per photo, $workers runs at once"
        "scaling ceiling of the machine" "peak memory, 1 worker" "peak memory, $workers workers"
        "peak memory, 64 workers" "peak memory per extra worker")
units=(s s x s s s x MB MB MB MB)
for k in "${!titles[@]}"; do row "${titles[$k]}" "${units[$k]}" "${new[$k]}" "${base[$k]}"; done
echo "  (scaling = median over runs of the run's wall at 1 worker / its wall at $workers; cpu = user + system time, which"
echo "   other load on the machine disturbs less than wall time; $workers 1-worker runs at once = $workers single-worker processes"
echo "   started together on the roll, sharing nothing but the machine (its caches, memory bandwidth, the host under it);"
echo "   scaling ceiling = median over runs of $workers x the cpu at 1 worker / the cpu per run of those $workers: what $workers"
echo "   perfectly balanced workers would reach when each photo costs what it costs beside $(($workers - 1)) others; per extra"
echo "   worker = (peak at 64 - peak at 1) / 63)"
[ -z "$baseline" ] || echo "  (base/new above 1: the new build is faster or smaller; for scaling, below 1: it scales better)"
check_documents bench

# The sample roll's three previews, each twelve times.
{
    printf '{"version":1,"settings":{"format":"auto","target":"inside_image","minConfidence":0.5,"maxRotationDegrees":3},"photos":['
    previews=("$root"/examples/previews/*)
    for i in $(seq 0 35); do
        [ "$i" -gt 0 ] && printf ','
        printf '{"id":"f%02d","path":"%s"}' "$i" "${previews[i % 3]}"
    done
    printf ']}\n'
} > "$work/roll36.json"
time_roll sample36 "$work" "$work/roll36.json" "$workers"
echo
echo "36 sample previews: $(statuses "$work/sample36-new-$workers-1.json")"
header
row "wall per photo, $workers workers" s \
    "$(awk -v t="${wall[new,$workers]}" 'BEGIN { print t / 36 }')" \
    "$(awk -v t="${wall[baseline,$workers]:-0}" 'BEGIN { print t / 36 }')"
check_documents sample36

realscans=${REALSCANS_DIR:-$root/../shared/realscans}
if [ -f "$realscans/manifest.json" ]; then
    scans=$(grep -c '"id":' "$realscans/manifest.json")
    time_roll realscans "$realscans" manifest.json "$workers"
    echo
    echo "$scans real scans: $(statuses "$work/realscans-new-$workers-1.json")"
    header
    row "wall per photo, $workers workers" s \
        "$(awk -v t="${wall[new,$workers]}" -v n="$scans" 'BEGIN { print t / n }')" \
        "$(awk -v t="${wall[baseline,$workers]:-0}" -v n="$scans" 'BEGIN { print t / n }')"
    check_documents realscans
else
    echo
    echo "no real scans at $realscans"
fi

if [ -n "$keep" ]; then
    if [ -n "$baseline" ]; then
        cp "$work/bench-baseline-1-1.json" "$roll/results.json"
    else
        cp "$work/bench-new-1-1.json" "$roll/results.json"
    fi
    echo
    echo "kept the bench roll in $roll (manifest.json, previews/, results.json)"
fi
exit "$failed"
