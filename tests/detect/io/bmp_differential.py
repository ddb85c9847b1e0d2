#!/usr/bin/python3
# BMP files written by the image tools installed here, from small pictures
# whose pixels are known, decoded by the engine and compared with those
# pixels. Run by hand (not part of the suite), after building the engine:
#
#   /usr/bin/python3 tests/detect/io/bmp_differential.py [build-dir] [old-image_bmp.cpp]
#
# It builds a throwaway program against <build-dir>/libkestrine.a in a
# temporary folder. Given the source of an earlier BMP decoder as well, it
# also decodes every file with that one and counts the files whose pixels
# differ between the two, or that only one of them refuses.
# Needs PIL for /usr/bin/python3, ImageMagick, GraphicsMagick and netpbm.
import collections
import os
import struct
import subprocess
import sys
import tempfile

from PIL import Image

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(ROOT, "build")
OLD = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else None

DUMPER = r'''
#include "detect/io/image_decode.hpp"
#include "detect/io/image_decoders.hpp"
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <vector>
namespace kestrine { Status old_decode_bmp(int fd, RgbRowSink& sink); }
struct Sink : kestrine::RgbRowSink {
    std::uint64_t w = 0, h = 0;
    std::vector<std::uint8_t> rgb;
    void begin(std::uint64_t width, std::uint64_t height) override { w = width; h = height; }
    void row(const std::uint8_t* p) override { rgb.insert(rgb.end(), p, p + w * 3); }
};
static void run(const char* path, const char* out, bool old) {
    Sink s;
    const int fd = ::open(path, O_RDONLY);
    kestrine::Status st = old ? kestrine::OLD_DECODE(fd, s) : kestrine::decode_bmp(fd, s);
    if (!st.ok()) { std::printf("FAIL\t%s\n", st.error().joined().c_str()); return; }
    std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(s.rgb.data()), s.rgb.size());
    std::printf("OK\t%llu\t%llu\n", (unsigned long long)s.w, (unsigned long long)s.h);
}
int main(int argc, char** argv) {
    for (int i = 1; i + 2 < argc; i += 3) run(argv[i], argv[i + 1], argv[i + 2][0] == 'o');
}
'''


def build_dumper(tmp):
    src = os.path.join(tmp, "dump.cpp")
    with open(src, "w") as f:
        f.write(DUMPER)
    include = ["-I", os.path.join(ROOT, "src"), "-I", "/usr/include/stb"]
    cmd = ["g++", "-std=c++20", "-O1"] + include + [src]
    if OLD:
        # The earlier decoder under names of its own.
        obj = os.path.join(tmp, "old.o")
        subprocess.run(["g++", "-std=c++20", "-O1", "-c"] + include +
                       ["-Ddecode_bmp=old_decode_bmp", "-Ddecode_bmp_with_pause=old_decode_bmp_with_pause",
                        "-Ddecode_bmp_with=old_decode_bmp_with", OLD, "-o", obj], check=True)
        cmd += ["-DOLD_DECODE=old_decode_bmp", obj]
    else:
        cmd += ["-DOLD_DECODE=decode_bmp"]
    cmd += [os.path.join(BUILD, "libkestrine.a"), "-ltbb", "-lpng", "-ljpeg", "-ltiff", "-lpthread",
            "-o", os.path.join(tmp, "dump")]
    subprocess.run(cmd, check=True)
    return os.path.join(tmp, "dump")


# ---- pictures whose pixels are known ----

def exact5(v):  # a 5-bit value spread to 8 bits as a 16-bit BMP reader does
    return (v << 3) | (v >> 2)


def exact6(v):
    return (v << 2) | (v >> 4)


def picture(name, w, h, fn):
    return name, w, h, [fn(x, y) for y in range(h) for x in range(w)]


PAL16 = [(exact5((i * 5) % 32), exact5((i * 11 + 3) % 32), exact5((31 - i * 2) % 32)) for i in range(16)]
PAL256 = [(exact5(i % 32), exact5((i * 7) % 32), exact5(i // 8)) for i in range(256)]


def runs(x, y):  # rows of long runs, rows of short ones and single pixels
    return x // 5 + y if y % 3 else (x * 7 + y) % 11


PICTURES = [
    picture("bw", 37, 13, lambda x, y: (255,) * 3 if (x * y + x + y // 4) % 3 == 0 else (0, 0, 0)),
    picture("grey", 61, 17, lambda x, y: ((x * 7 + y * 13) % 256,) * 3 if y > 4 else ((y * 40) % 256,) * 3),
    picture("pal16", 37, 23, lambda x, y: PAL16[runs(x, y) % 16]),
    picture("pal256", 40, 30, lambda x, y: PAL256[(y * 40 + x) % 256] if y % 4 else PAL256[x // 7 + y]),
    picture("rgb", 33, 21, lambda x, y: ((x * 8) % 256, (y * 12) % 256, (x * y * 3) % 256)),
    picture("rgb555", 33, 21, lambda x, y: (exact5(x % 32), exact5((y * 3) % 32), exact5((x + y) % 32))),
    # Runs and absolute blocks longer than one code holds (255 pixels).
    picture("wide", 517, 6, lambda x, y: PAL16[0 if y % 2 else (x * 5 + x // 3) % 16] if y < 4 else PAL16[x % 7]),
    picture("thin", 1, 9, lambda x, y: PAL16[y % 3]),
    picture("rgb565", 33, 21, lambda x, y: (exact5(x % 32), exact6((y * 3 + x) % 64), exact5((x + y) % 32))),
]
GREY = {"bw", "grey"}
# The most colours a picture has, for the palette layouts it fits.
COLOURS = {name: len(set(px)) for name, _, _, px in PICTURES}


def write_sources(tmp):
    for name, w, h, px in PICTURES:
        im = Image.new("RGB", (w, h))
        im.putdata(px)
        im.save(os.path.join(tmp, name + ".png"))
        im.save(os.path.join(tmp, name + ".ppm"))
        if name in GREY:
            im.convert("L").save(os.path.join(tmp, name + ".pgm"))
        if name == "bw":
            im.convert("1").save(os.path.join(tmp, name + ".pbm"))


# ---- the files: (tool, options, picture) ----

def jobs():
    out = []
    for name, w, h, px in PICTURES:
        n = COLOURS[name]
        for fmt in ("BMP", "BMP3", "BMP2"):
            out.append(("imagemagick", ["convert", "{src}.png", fmt + ":{out}"], name))
            out.append(("imagemagick", ["convert", "{src}.png", "-compress", "RLE", fmt + ":{out}"], name))
            if n <= 256:
                out.append(("imagemagick", ["convert", "{src}.png", "-type", "Palette", fmt + ":{out}"], name))
                out.append(("imagemagick", ["convert", "{src}.png", "-type", "Palette", "-compress", "RLE",
                                            fmt + ":{out}"], name))
            out.append(("imagemagick", ["convert", "{src}.png", "-type", "TrueColor", fmt + ":{out}"], name))
            if name in GREY:
                out.append(("imagemagick", ["convert", "{src}.png", "-type", "Grayscale", fmt + ":{out}"], name))
                out.append(("imagemagick", ["convert", "{src}.png", "-type", "Grayscale", "-compress", "RLE",
                                            fmt + ":{out}"], name))
            if name == "bw":
                out.append(("imagemagick", ["convert", "{src}.png", "-type", "Bilevel", fmt + ":{out}"], name))
        out.append(("imagemagick", ["convert", "{src}.png", "-alpha", "set", "BMP:{out}"], name))
        out.append(("imagemagick", ["convert", "{src}.png", "-type", "TrueColorAlpha", "BMP3:{out}"], name))
        if name in ("rgb555", "bw"):
            out.append(("imagemagick", ["convert", "{src}.png", "-define", "bmp:subtype=RGB555", "BMP:{out}"], name))
        if name in ("rgb565", "bw"):
            out.append(("imagemagick", ["convert", "{src}.png", "-define", "bmp:subtype=RGB565", "BMP:{out}"], name))
        if n <= 16:
            out.append(("imagemagick", ["convert", "{src}.png", "-colors", "16", "BMP3:{out}"], name))
        for fmt in ("BMP", "BMP3", "BMP2"):
            out.append(("graphicsmagick", ["gm", "convert", "{src}.png", fmt + ":{out}"], name))
            out.append(("graphicsmagick", ["gm", "convert", "{src}.png", "-compress", "RLE", fmt + ":{out}"], name))
            if n <= 256:
                out.append(("graphicsmagick", ["gm", "convert", "{src}.png", "-type", "Palette", fmt + ":{out}"], name))
                out.append(("graphicsmagick", ["gm", "convert", "{src}.png", "-type", "Palette", "-compress", "RLE",
                                               fmt + ":{out}"], name))
            out.append(("graphicsmagick", ["gm", "convert", "{src}.png", "-type", "TrueColor", fmt + ":{out}"], name))
            if name in GREY:
                out.append(("graphicsmagick", ["gm", "convert", "{src}.png", "-type", "Grayscale", fmt + ":{out}"],
                            name))
                out.append(("graphicsmagick", ["gm", "convert", "{src}.png", "-type", "Grayscale", "-compress",
                                               "RLE", fmt + ":{out}"], name))
        out.append(("graphicsmagick", ["gm", "convert", "{src}.png", "-type", "TrueColorMatte", "BMP:{out}"], name))
        # PIL: every mode it writes.
        modes = ["RGB", "RGBA"]
        if n <= 256:
            modes.append("P")
        if name in GREY:
            modes.append("L")
        if name == "bw":
            modes.append("1")
        for mode in modes:
            out.append(("pil", ["pil", mode], name))
        # netpbm: from the plain files, at every depth the picture fits.
        for form in ("-windows", "-os2"):
            for bpp in (1, 4, 8, 24):
                if bpp < 24 and n > (1 << bpp):
                    continue
                out.append(("netpbm", ["ppmtobmp", form, "-bpp", str(bpp), "{src}.ppm"], name))
            if name in GREY:
                out.append(("netpbm", ["ppmtobmp", form, "{src}.pgm"], name))
            if name == "bw":
                out.append(("netpbm", ["ppmtobmp", form, "{src}.pbm"], name))
    return out


def make(tmp, i, job):
    tool, args, name = job
    src = os.path.join(tmp, name)
    out = os.path.join(tmp, "f%04d.bmp" % i)
    if tool == "pil":
        im = Image.open(src + ".png").convert("RGB")
        mode = args[1]
        if mode == "P":
            im = im.quantize(colors=COLOURS[name], method=Image.Quantize.MAXCOVERAGE, dither=Image.Dither.NONE)
        else:
            im = im.convert(mode, dither=Image.Dither.NONE) if mode == "1" else im.convert(mode)
        im.save(out)
    else:
        argv = [a.format(src=src, out=out) for a in args]
        stdout = open(out, "wb") if tool == "netpbm" else subprocess.DEVNULL
        r = subprocess.run(argv, stdout=stdout, stderr=subprocess.PIPE)
        if r.returncode != 0:
            return None
    return out


def layout(path):
    with open(path, "rb") as f:
        b = f.read(70)
    hsz = struct.unpack_from("<I", b, 14)[0]
    if hsz == 12:
        bits = struct.unpack_from("<H", b, 24)[0]
        comp = 0
    else:
        bits = struct.unpack_from("<H", b, 28)[0]
        comp = struct.unpack_from("<I", b, 30)[0]
    names = {0: "plain", 1: "RLE8", 2: "RLE4", 3: "masks"}
    desc = "%d-byte header, %d bits, %s" % (hsz, bits, names.get(comp, "compression %d" % comp))
    if comp == 3:
        at = 54
        desc += " " + "/".join("%x" % struct.unpack_from("<I", b, at + 4 * c)[0] for c in range(3))
    if hsz != 12 and struct.unpack_from("<i", b, 22)[0] < 0:
        desc += ", top down"
    return desc


def main():
    tmp = tempfile.mkdtemp(prefix="bmpdiff-")
    dump = build_dumper(tmp)
    write_sources(tmp)
    known = {name: bytes(v for p in px for v in p) for name, _, _, px in PICTURES}
    sizes = {name: (w, h) for name, w, h, _ in PICTURES}
    files = []
    for i, job in enumerate(jobs()):
        path = make(tmp, i, job)
        if path:
            files.append((job, path))
    args = []
    for _, path in files:
        args += [path, path + ".new", "n", path, path + ".old", "o"]
    lines = subprocess.run([dump] + args, check=True, capture_output=True, text=True).stdout.splitlines()
    counts = collections.Counter()
    layouts = collections.Counter()
    exact_layouts = set()
    refusals = collections.Counter()
    faults = []
    notes = []
    changed = []
    tools = collections.Counter()
    for (job, path), new, old in zip(files, lines[0::2], lines[1::2]):
        tool, args, name = job
        tools[tool] += 1
        desc = layout(path)
        layouts[desc] += 1
        what = "%s %s %s (%s)" % (tool, " ".join(args[1:]), name, desc)
        new_rgb = open(path + ".new", "rb").read() if new.startswith("OK") else None
        old_rgb = open(path + ".old", "rb").read() if old.startswith("OK") else None
        if OLD and (new_rgb != old_rgb) and old_rgb is not None:
            changed.append("%s: old decoder gave other pixels or succeeded where the new fails: %s" % (what, new))
        if OLD and old_rgb is None and new_rgb is not None:
            counts["refused before, read now"] += 1
        if new_rgb is None:
            refusals[new.split("\t", 1)[1]] += 1
            counts["refused"] += 1
            faults.append("%s: refused: %s" % (what, new.split("\t", 1)[1]))
            continue
        w, h = (int(v) for v in new.split("\t")[1:3])
        if (w, h) != sizes[name]:
            counts["wrong size"] += 1
            faults.append("%s: size %dx%d" % (what, w, h))
            continue
        if new_rgb == known[name]:
            counts["pixel-exact"] += 1
            exact_layouts.add(desc)
            continue
        # The tool may have changed the pixels (a palette it reduced, a 16-bit
        # layout it rounded into): then PIL does not read the known pixels either.
        pil = Image.open(path).convert("RGB").tobytes()
        if pil != known[name]:
            same = "the same as the engine" if pil == new_rgb else "others"
            counts["the file does not hold the known pixels (PIL reads %s)" % same] += 1
            notes.append("%s: the file does not hold the known pixels; PIL reads %s" % (what, same))
        else:
            counts["differs from the known pixels, which PIL reads"] += 1
            faults.append("%s: pixels differ" % what)
    print("files: %d (%s)" % (len(files), ", ".join("%s %d" % kv for kv in sorted(tools.items()))))
    print("layouts: %d" % len(layouts))
    for desc, n in sorted(layouts.items()):
        print("  %3d  %s%s" % (n, desc, "" if desc in exact_layouts else "  [none pixel-exact]"))
    for k, v in sorted(counts.items()):
        print("%s: %d" % (k, v))
    for k, v in sorted(refusals.items()):
        print("  refused %d: %s" % (v, k))
    for n in notes:
        print("NOTE " + n)
    for f in faults:
        print("FAULT " + f)
    if OLD:
        print("files the earlier decoder read with other pixels: %d" % len(changed))
        for c in changed:
            print("CHANGED " + c)
    print("files kept in " + tmp)


main()
