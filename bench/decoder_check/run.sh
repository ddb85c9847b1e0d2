#!/usr/bin/env bash
# Differential check of the preview decoders against files from every image
# tool installed here (PIL, ImageMagick, GraphicsMagick, libtiff's tools,
# netpbm, cjpeg/jpegtran, optipng, pngcrush); the files of a tool that is
# missing (or of djpeg or tiffcp, which give the JPEG and lossy TIFF
# references) are skipped, and the report and standard error name the
# missing programs. Run by hand, not by ctest:
#
#   make build
#   bench/decoder_check/run.sh [build-dir] [--jobs N] [--no-damaged] [--only TIFF,BMP] [--keep]
#
# build-dir defaults to build/ beside this tree; the dump program is compiled
# here against its libkestrine.a with that build's own include paths and
# libraries, so the product build is left as it is. The report goes to
# standard output: one line per valid file (exact / differs / refused ...),
# counts by format and verdict, the refused files grouped by message, then
# the damaged-file cuts and their misses. The exit status is 0 whatever the
# decoders do; non-zero only when the check itself cannot run. The files are
# written to a temporary folder, removed at the end unless --keep is given.
# Needs /usr/bin/python3 with PIL (the python3 on PATH may lack it): the
# check writes most of its source files with it.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build="$root/build"
if [[ $# -gt 0 && $1 != --* ]]; then
    build=$(cd "$1" && pwd)
    shift
fi
keep=0
args=()
for a in "$@"; do
    if [[ $a == --keep ]]; then keep=1; else args+=("$a"); fi
done

flags="$build/CMakeFiles/kestrine.dir/flags.make"
link="$build/CMakeFiles/kestrine-engine.dir/link.txt"
for f in "$flags" "$link" "$build/libkestrine.a"; do
    [[ -f $f ]] || { echo "run.sh: $f missing: build the engine first (make build)" >&2; exit 2; }
done
/usr/bin/python3 -c 'import PIL' 2>/dev/null || { echo "run.sh: /usr/bin/python3 has no PIL" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/decoder_check.XXXXXX")
if [[ $keep == 0 ]]; then trap 'rm -rf "$work"' EXIT; else echo "files kept in $work" >&2; fi

# The engine's own include paths and link line, as CMake wrote them.
includes=$(sed -n 's/^CXX_INCLUDES = //p' "$flags")
libs=$(sed 's/.* -o kestrine-engine *//' "$link")
(cd "$build" && eval "c++ -std=c++20 -O2 -Wall -Wextra $includes \"$here/dump_preview.cpp\" -o \"$work/dump_preview\" $libs -lpthread")

/usr/bin/python3 "$here/check.py" --dump "$work/dump_preview" --work "$work" "${args[@]}"
