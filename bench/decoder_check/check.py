# Differential check of the engine's preview decoders; run through run.sh,
# which builds the dump program and calls this with /usr/bin/python3 (PIL).
#
# Valid files: synthetic pictures whose pixels are known by construction are
# written by every image tool installed here, in as many layouts as each tool
# offers (and BMP layouts no tool writes, byte by byte); the cases of a
# program that is not installed (a tool, or djpeg or tiffcp for a reference)
# are skipped and named at the top of the report. Each file's
# decode (dump_preview) is compared with
#   - lossless files: the known pixels, turned into 8-bit RGB by the rules in
#     src/detect/io/image_decode.hpp (grey copied into R, G, B; 16-bit
#     (v + 128) / 257; palettes expanded; alpha dropped; floats clamped to
#     [0, 1] times 255 rounded half away from zero in the sample's precision,
#     NaN 0; bilevel 0/255). CMYK TIFF has no rule in that header: it goes
#     through libtiff's RGBA reader, whose rule ((255-c)(255-k)/255,
#     truncated, on 8-bit samples) is taken, 16-bit samples scaled first.
#   - JPEG: djpeg's output with the engine's decoder settings (libjpeg's
#     defaults: islow DCT, fancy upsampling, block smoothing; Adobe CMYK
#     turned into RGB as colour x key, which is djpeg's rule too).
#   - lossy TIFF (JPEG or WebP compressed): libtiff's own decode, by
#     tiffcp -c none (JPEG-compressed YCbCr comes out as RGB, as the engine
#     asks for it), read back with PIL, alpha dropped.
#   - layouts with no rule yet (signed samples, 10-bit BMP bitfields):
#     "decoded" or "refused" only.
# A file that differs is "tool-lossy" instead when PIL reads it to the
# engine's pixels: the tool did not keep the known pixels.
# Damaged files: the largest noisy picture of each layout that decoded (for
# JPEG also the flat-bottomed one) is cut at a spread of positions, JPEG also
# cut with an end marker appended, and a TIFF's first or last strip or tile
# is declared shorter than written; a damaged file that decodes "ok" to
# pixels other than the whole file's is a miss.
import argparse
import collections
import concurrent.futures
import math
import os
import shutil
import struct
import subprocess
import sys

from PIL import Image

IM = "/usr/bin/convert"
GM = ["gm", "convert"]


# ---------------------------------------------------------------- pictures

def noise16(x, y, c, seed):
    h = (x * 73856093) ^ (y * 19349663) ^ (c * 83492791) ^ (seed * 2654435761)
    h &= 0xFFFFFFFF
    h ^= h >> 13
    h = (h * 0x5BD1E995) & 0xFFFFFFFF
    h ^= h >> 15
    return h & 0xFFFF


def pattern16(kind, w, h, x, y, c, seed):
    """A 16-bit sample of one of the base patterns."""
    def grad():
        fx = x / (w - 1) if w > 1 else 0.0
        fy = y / (h - 1) if h > 1 else 0.0
        mix = (fx, fy, (fx + fy) / 2, 1 - fx)[c % 4]
        return int(round(mix * 65535))
    if kind == "noise":
        return noise16(x, y, c, seed)
    if kind == "grad":
        return grad()
    if kind == "flat":
        return (0x8080, 0x4040, 0xC0C0, 0x2020)[c % 4]
    if kind == "flatbottom":
        # Flat black last rows: what an arithmetic coder sends no byte for.
        return 0 if y >= h - 32 else grad()
    raise ValueError(kind)


# (size, pattern) of the pictures every layout is tried with: 1x1 and 7x5
# sit inside one block or strip, 64x64 fills whole JPEG blocks and tiles,
# 129x67 leaves partial blocks, tiles and strips on both edges.
SHAPES = [((1, 1), "noise"), ((7, 5), "noise"), ((64, 64), "grad"), ((64, 64), "flat"),
          ((129, 67), "noise"), ((129, 67), "flatbottom")]
LARGEST = "129x67-noise"

# Picture classes: how many channels, and how the 16-bit pattern becomes the
# stored samples, so that every layout a tool is asked for holds them exactly.
CLASSES = {
    "grey": 1, "rgb": 3, "rgbpal": 3, "grey16lev": 1, "grey4lev": 1, "bilevel": 1,
    "grey16": 1, "rgb16": 3, "rgba": 4, "la": 2, "float": 1, "cmyk": 4, "cmyk16": 4,
    "signed16": 1,
}


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


def round_half_away(v):
    return int(math.floor(v + 0.5)) if v >= 0 else -int(math.floor(-v + 0.5))


def float_to_8(v, single=True):
    if math.isnan(v):
        return 0
    c = 0.0 if v < 0 else (1.0 if v > 1 else v)
    s = f32(c * 255.0) if single else c * 255.0
    return round_half_away(s)


class Picture:
    def __init__(self, cls, size, pattern, index):
        self.cls = cls
        self.w, self.h = size
        self.pattern = pattern
        self.name = "%dx%d-%s" % (self.w, self.h, pattern)
        self.channels = CLASSES[cls]
        seed = index + 17 * list(CLASSES).index(cls)
        raw = [[pattern16(pattern, self.w, self.h, x, y, c, seed) for c in range(self.channels)]
               for y in range(self.h) for x in range(self.w)]
        self.samples = [self._sample(v, c) for p in raw for c, v in enumerate(p)]
        for i in range(len(raw)):
            if cls in ("rgba", "la"):
                # Alpha never 0: some tools clear the colour of clear pixels.
                a = i * self.channels + self.channels - 1
                self.samples[a] = 1 + raw[i][-1] % 255
        if cls == "float":
            self.floats = [f32(s / 65535.0 * 1.25 - 0.1) for s in self.samples]
            specials = [float("nan"), float("inf"), float("-inf"), 0.5, 1.0, 0.0, -0.0,
                        f32(0.5 / 255), f32(254.5 / 255), 1e-30]
            for i, v in enumerate(specials[:len(self.floats) - 1]):
                self.floats[i + 1] = v

    def _sample(self, v, c):
        cls = self.cls
        if cls in ("grey16", "rgb16", "cmyk16"):
            return v
        if cls == "signed16":
            return v - 32768
        if cls == "rgbpal":
            return (v * 6 >> 16) * 51
        if cls == "grey16lev":
            return (v >> 12) * 17
        if cls == "grey4lev":
            return (v >> 14) * 85
        if cls == "bilevel":
            return (v >> 15) * 255
        return v >> 8

    def pixels(self):
        n = self.channels
        return [self.samples[i:i + n] for i in range(0, len(self.samples), n)]

    def expected_rgb(self):
        """The 8-bit RGB rows the engine must hand on, or None (no rule)."""
        out = bytearray()
        cls = self.cls
        if cls == "signed16":
            return None
        if cls == "float":
            for v in self.floats:
                g = float_to_8(v)
                out += bytes((g, g, g))
            return bytes(out)
        for p in self.pixels():
            if cls in ("grey16", "rgb16", "cmyk16"):
                p = [(v + 128) // 257 for v in p]
            if cls in ("cmyk", "cmyk16"):
                c, m, y, k = p
                kk = 255 - k
                out += bytes((kk * (255 - c) // 255, kk * (255 - m) // 255, kk * (255 - y) // 255))
            elif self.channels in (1, 2):
                out += bytes((p[0],) * 3)
            else:
                out += bytes(p[:3])
        return bytes(out)

    # --- lossless source files the tools read
    def pil_image(self):
        w, h = self.w, self.h
        cls = self.cls
        if cls in ("grey16",):
            return Image.frombytes("I;16", (w, h), struct.pack("<%dH" % len(self.samples), *self.samples))
        if cls == "float":
            return Image.frombytes("F", (w, h), struct.pack("<%df" % len(self.floats), *self.floats))
        mode = {1: "L", 2: "LA", 3: "RGB", 4: "RGBA"}[self.channels]
        if cls in ("cmyk",):
            mode = "CMYK"
        if cls in ("rgb16", "cmyk16", "signed16"):
            return None
        return Image.frombytes(mode, (w, h), bytes(self.samples))

    def pil_palette_image(self):
        """Mode P with the picture's own colours (at most 256)."""
        px = [tuple(p[:3]) if self.channels >= 3 else (p[0],) * 3 for p in self.pixels()]
        colours = sorted(set(px))
        assert len(colours) <= 256, self.name
        index = {c: i for i, c in enumerate(colours)}
        im = Image.frombytes("P", (self.w, self.h), bytes(index[c] for c in px))
        im.putpalette([v for c in colours for v in c])
        return im

    def pnm_bytes(self):
        """PBM for bilevel, PGM or PPM (maxval 255 or 65535) otherwise."""
        w, h = self.w, self.h
        if self.cls == "bilevel":
            rows = bytearray()
            px = self.samples
            for y in range(h):
                bits = [1 if px[y * w + x] == 0 else 0 for x in range(w)]
                bits += [0] * (-len(bits) % 8)
                for i in range(0, len(bits), 8):
                    rows.append(int("".join(map(str, bits[i:i + 8])), 2))
            return b"P4\n%d %d\n" % (w, h) + bytes(rows)
        if self.cls in ("grey16", "rgb16"):
            kind = "P5" if self.channels == 1 else "P6"
            return b"%s\n%d %d\n65535\n" % (kind.encode(), w, h) + struct.pack(">%dH" % len(self.samples), *self.samples)
        if self.channels in (1, 3):
            kind = b"P5" if self.channels == 1 else b"P6"
            return kind + b"\n%d %d\n255\n" % (w, h) + bytes(self.samples)
        return None

    def raw_bytes(self):
        """Samples as raw2tiff reads them (native, little-endian order)."""
        cls = self.cls
        if cls in ("grey16", "rgb16", "cmyk16"):
            return struct.pack("<%dH" % len(self.samples), *self.samples)
        if cls == "signed16":
            return struct.pack("<%dh" % len(self.samples), *self.samples)
        if cls == "float":
            return struct.pack("<%df" % len(self.floats), *self.floats)
        return bytes(self.samples)


# ---------------------------------------------------------------- helpers

class ToolFailed(Exception):
    pass


def run(argv, cwd=None, stdout=None, stdin=None):
    try:
        with open(stdout, "wb") if stdout else open(os.devnull, "wb") as out:
            with open(stdin, "rb") if stdin else open(os.devnull, "rb") as inp:
                r = subprocess.run(argv, stdout=out, stdin=inp, stderr=subprocess.PIPE, cwd=cwd, timeout=120)
    except (OSError, subprocess.TimeoutExpired) as e:
        raise ToolFailed("%s: %s" % (argv[0], e))
    if r.returncode != 0:
        raise ToolFailed("%s exit %d: %s" % (argv[0], r.returncode,
                                             r.stderr.decode("utf-8", "replace").strip().splitlines()[-1:]))


def read_pnm(path_or_bytes):
    """(width, height, RGB bytes) of a P5/P6 file with maxval 255."""
    data = path_or_bytes
    if isinstance(data, str):
        with open(data, "rb") as f:
            data = f.read()
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            while data[pos:pos + 1] not in (b"\n", b""):
                pos += 1
            continue
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    pos += 1
    kind, w, h, maxval = fields[0], int(fields[1]), int(fields[2]), int(fields[3])
    if maxval != 255:
        raise ValueError("maxval %d" % maxval)
    body = data[pos:]
    if kind == b"P5":
        body = body[:w * h]
        return w, h, bytes(v for g in body for v in (g, g, g))
    if kind == b"P6":
        return w, h, bytes(body[:w * h * 3])
    raise ValueError(kind)


def pil_rgb(path):
    im = Image.open(path)
    im.load()
    if im.mode != "RGB":
        im = im.convert("RGBA").convert("RGB") if "A" in im.mode else im.convert("RGB")
    return im.size[0], im.size[1], im.tobytes()


def decode(dump, path):
    """('ok', w, h, rgb) or ('refused', message)."""
    r = subprocess.run([dump, path], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    if r.returncode == 0:
        w, h, rgb = read_pnm(r.stdout)
        return ("ok", w, h, rgb)
    text = r.stdout.decode("utf-8", "replace").strip()
    if r.returncode == 1 and text.startswith("failed: "):
        msg = text[len("failed: "):]
        # The path is the engine's outer message: keep only what it says.
        prefix = "failed to decode image: " + path + ": "
        if msg.startswith(prefix):
            msg = msg[len(prefix):]
        return ("refused", msg)
    return ("crash", "exit %d %s %s" % (r.returncode, text[:200], r.stderr.decode("utf-8", "replace")[-300:]))


def compare(expected, got):
    ew, eh, erg = expected
    gw, gh, grg = got
    if (ew, eh) != (gw, gh):
        return "differs", "size %dx%d, expected %dx%d" % (gw, gh, ew, eh)
    diffs = [abs(a - b) for a, b in zip(erg, grg) if a != b]
    if not diffs:
        return "exact", ""
    return "differs", "max abs diff %d, %d of %d samples" % (max(diffs), len(diffs), len(erg))


# ---------------------------------------------------------------- sources

# The classes whose TIFF source PIL cannot write: raw2tiff writes it.
RAW2TIFF_SOURCES = ("rgb16", "cmyk16", "signed16")


class Sources:
    """Lossless files of one picture that the tools start from."""

    def __init__(self, pic, folder):
        self.pic = pic
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.paths = {}

    def __getitem__(self, kind):
        if kind not in self.paths:
            self.paths[kind] = self._make(kind)
        return self.paths[kind]

    def _make(self, kind):
        pic = self.pic
        base = os.path.join(self.folder, pic.name)
        if kind == "png":
            path = base + ".png"
            im = pic.pil_image()
            if pic.cls == "bilevel":
                im = im.convert("1", dither=Image.Dither.NONE)
            im.save(path)
        elif kind == "pnm":
            path = base + ".pnm"
            with open(path, "wb") as f:
                f.write(pic.pnm_bytes())
        elif kind == "raw":
            path = base + ".raw"
            with open(path, "wb") as f:
                f.write(pic.raw_bytes())
        elif kind == "tif":
            path = base + ".tif"
            if pic.cls in RAW2TIFF_SOURCES:
                photo = {"rgb16": "rgb", "cmyk16": "cmyk", "signed16": "minisblack"}[pic.cls]
                dtype = "sshort" if pic.cls == "signed16" else "short"
                run(["raw2tiff", "-w", str(pic.w), "-l", str(pic.h), "-b", str(pic.channels), "-d", dtype,
                     "-p", photo, "-c", "none", self["raw"], path])
            else:
                im = pic.pil_image()
                if pic.cls == "bilevel":
                    im = im.convert("1", dither=Image.Dither.NONE)
                im.save(path, compression=None)
        elif kind == "ptif":
            path = base + ".p.tif"
            pic.pil_palette_image().save(path, compression=None)
        elif kind == "ppng":
            path = base + ".p.png"
            pic.pil_palette_image().save(path)
        elif kind == "rgbtif":
            # A colour TIFF whose colours are grey: tiff2bw's input.
            path = base + ".rgb.tif"
            pic.pil_image().convert("RGB").save(path, compression=None)
        elif kind == "mwraw":
            path = base + ".mw.raw"
            with open(path, "wb") as f:
                f.write(bytes(255 - v for v in pic.samples))
        else:
            raise KeyError(kind)
        return path


# ---------------------------------------------------------------- cases

# The program each kind of reference runs.
REF_PROGRAMS = {"djpeg": ("djpeg",), "libtiff": ("tiffcp",)}


class Case:
    def __init__(self, fmt, tool, layout, cls, steps, ref="known", codec=None):
        self.fmt, self.tool, self.layout, self.cls = fmt, tool, layout, cls
        self.steps = steps
        self.ref = ref
        self.codec = codec or "-"
        # Every program the case runs: its steps', its reference's, and
        # raw2tiff's for a TIFF source that PIL cannot write.
        sources = getattr(steps, "sources", ())
        self.programs = (set(getattr(steps, "programs", ())) | set(REF_PROGRAMS.get(ref, ())) |
                         ({"raw2tiff"} if "tif" in sources and cls in RAW2TIFF_SOURCES else set()))


CASES = []
EXT = {"PNG": "png", "JPEG": "jpg", "TIFF": "tif", "BMP": "bmp"}


def add(fmt, tool, layout, classes, steps, ref="known", codec=None):
    for cls in classes.split():
        CASES.append(Case(fmt, tool, layout, cls, steps, ref, codec))


def runs(*programs, sources=()):
    """Marks a step with the programs it runs and the source files it reads
    (PIL and the sources it writes need no program)."""
    def mark(step):
        step.programs = programs
        step.sources = sources
        return step
    return mark


def pil_save(kind="plain", **opts):
    """A step writing the picture with PIL."""
    def step(pic, S, out):
        def write():
            if kind == "palette":
                im = pic.pil_palette_image()
            else:
                im = pic.pil_image()
                if pic.cls == "bilevel":
                    im = im.convert("1", dither=Image.Dither.NONE)
            im.save(out, **opts)
        write.text = "PIL %s.save(%s)" % ("P" if kind == "palette" else "image",
                                          ", ".join("%s=%r" % kv for kv in opts.items()))
        return [write]
    return step


def tool(*argv, src="png", prefix=""):
    """A step running one command: SRC and OUT stand for the files."""
    @runs(argv[0], sources=(src,))
    def step(pic, S, out):
        return [[S[src] if a == "SRC" else (prefix + out if a == "OUT" else a) for a in argv]]
    return step


def im(*opts, src="png", prefix=""):
    return tool(IM, "SRC", *opts, "OUT", src=src, prefix=prefix)


def gm(*opts, src="png", prefix=""):
    return tool(*GM, "SRC", *opts, "OUT", src=src, prefix=prefix)


def stdout_tool(*argv, src="pnm"):
    """A netpbm-style command writing its result to standard output."""
    @runs(argv[0], sources=(src,))
    def step(pic, S, out):
        return [("stdout", [S[src] if a == "SRC" else a for a in argv], out)]
    return step


# ---- PNG
add("PNG", "PIL", "L", "grey", pil_save())
add("PNG", "PIL", "RGB", "rgb", pil_save())
add("PNG", "PIL", "RGBA", "rgba", pil_save())
add("PNG", "PIL", "LA", "la", pil_save())
add("PNG", "PIL", "I;16", "grey16", pil_save())
add("PNG", "PIL", "1-bit", "bilevel", pil_save())
add("PNG", "PIL", "P", "rgbpal", pil_save("palette"))
add("PNG", "PIL", "P bits=4", "grey16lev", pil_save("palette", bits=4))
add("PNG", "PIL", "P transparency=0", "rgbpal", pil_save("palette", transparency=0))
add("PNG", "PIL", "RGB optimize", "rgb", pil_save(optimize=True))
add("PNG", "PIL", "L compress_level=0", "grey", pil_save(compress_level=0))
add("PNG", "convert", "PNG8", "rgbpal", im(prefix="PNG8:"))
add("PNG", "convert", "PNG24", "rgb", im(prefix="PNG24:"))
add("PNG", "convert", "PNG32", "rgba", im(prefix="PNG32:"))
add("PNG", "convert", "PNG48", "rgb16", im(src="pnm", prefix="PNG48:"))
add("PNG", "convert", "PNG64", "rgb16", im(src="pnm", prefix="PNG64:"))
for depth, cls in (("1", "bilevel"), ("2", "grey4lev"), ("4", "grey16lev"), ("8", "grey")):
    add("PNG", "convert", "grey bit-depth " + depth, cls,
        im("-define", "png:color-type=0", "-define", "png:bit-depth=" + depth))
add("PNG", "convert", "grey bit-depth 16", "grey16", im("-define", "png:color-type=0", "-define", "png:bit-depth=16", src="pnm"))
add("PNG", "convert", "grey+alpha", "la", im("-define", "png:color-type=4"))
add("PNG", "convert", "palette bit-depth 4", "grey16lev", im("-type", "Palette", "-define", "png:bit-depth=4", "-define", "png:color-type=3"))
add("PNG", "convert", "-type Palette", "rgbpal", im("-type", "Palette"))
add("PNG", "convert", "-interlace PNG", "rgb grey rgbpal", im("-interlace", "PNG"))
add("PNG", "convert", "-interlace PNG 16-bit", "grey16 rgb16", im("-interlace", "PNG", src="pnm"))
add("PNG", "gm", "PNG8", "rgbpal", gm(prefix="PNG8:"))
add("PNG", "gm", "PNG24", "rgb", gm(prefix="PNG24:"))
add("PNG", "gm", "PNG32", "rgba", gm(prefix="PNG32:"))
add("PNG", "gm", "grey", "grey", gm("-type", "Grayscale"))
add("PNG", "gm", "16-bit", "grey16 rgb16", gm("-depth", "16", src="pnm"))
add("PNG", "gm", "-interlace Line", "rgb grey", gm("-interlace", "Line"))
add("PNG", "pnmtopng", "default", "grey rgb rgbpal bilevel grey16 rgb16 grey4lev", stdout_tool("pnmtopng", "SRC"))
add("PNG", "pnmtopng", "-interlace", "rgb grey16", stdout_tool("pnmtopng", "-interlace", "SRC"))
add("PNG", "pnmtopng", "-force", "rgbpal", stdout_tool("pnmtopng", "-force", "SRC"))
add("PNG", "pamtopng", "default", "rgb grey16", stdout_tool("pamtopng", "SRC"))
add("PNG", "optipng", "-o2", "rgbpal grey16lev rgb bilevel grey4lev",
    tool("optipng", "-quiet", "-o2", "SRC", "-out", "OUT"))
add("PNG", "pngcrush", "-reduce", "rgbpal grey grey16lev", tool("pngcrush", "-q", "-reduce", "SRC", "OUT"))

# ---- JPEG (reference: djpeg)
J = dict(ref="djpeg")
add("JPEG", "PIL", "4:2:0", "rgb", pil_save(quality=90, subsampling=2), **J, codec="baseline")
add("JPEG", "PIL", "4:2:2", "rgb", pil_save(quality=90, subsampling=1), **J, codec="baseline")
add("JPEG", "PIL", "4:4:4", "rgb", pil_save(quality=90, subsampling=0), **J, codec="baseline")
add("JPEG", "PIL", "progressive", "rgb grey", pil_save(quality=90, progressive=True), **J, codec="progressive")
add("JPEG", "PIL", "optimize", "rgb", pil_save(quality=75, optimize=True), **J, codec="baseline")
add("JPEG", "PIL", "L", "grey", pil_save(quality=90), **J, codec="baseline")
add("JPEG", "PIL", "CMYK", "cmyk", pil_save(quality=90), **J, codec="baseline")
add("JPEG", "convert", "default", "rgb grey", im(), **J, codec="baseline")
for sf in ("4:4:4", "4:2:2", "2x2", "1x2"):
    add("JPEG", "convert", "-sampling-factor " + sf, "rgb", im("-sampling-factor", sf), **J, codec="baseline")
add("JPEG", "convert", "-interlace JPEG", "rgb grey", im("-interlace", "JPEG"), **J, codec="progressive")
add("JPEG", "convert", "-colorspace CMYK", "rgb", im("-colorspace", "CMYK"), **J, codec="baseline")
add("JPEG", "convert", "arithmetic", "rgb", im("-define", "jpeg:arithmetic-coding=true"), **J, codec="arithmetic")
add("JPEG", "convert", "-quality 100", "rgb", im("-quality", "100"), **J, codec="baseline")
add("JPEG", "gm", "default", "rgb grey", gm(), **J, codec="baseline")
add("JPEG", "gm", "-interlace Line", "rgb", gm("-interlace", "Line"), **J, codec="progressive")
add("JPEG", "gm", "-sampling-factor 1x1", "rgb", gm("-sampling-factor", "1x1"), **J, codec="baseline")
CJ = [("baseline", [], "baseline"), ("-progressive", ["-progressive"], "progressive"),
      ("-arithmetic", ["-arithmetic"], "arithmetic"),
      ("-arithmetic -progressive", ["-arithmetic", "-progressive"], "arithmetic-progressive"),
      ("-restart 1", ["-restart", "1"], "baseline"), ("-restart 1B", ["-restart", "1B"], "baseline"),
      ("-optimize", ["-optimize"], "baseline"), ("-quality 100", ["-quality", "100"], "baseline"),
      ("-arithmetic -restart 1", ["-arithmetic", "-restart", "1"], "arithmetic")]
for label, opts, codec in CJ:
    add("JPEG", "cjpeg", label, "rgb grey", stdout_tool("cjpeg", *opts, "SRC"), **J, codec=codec)
for label, opts in (("-sample 1x1", ["-sample", "1x1"]), ("-sample 2x1", ["-sample", "2x1"]),
                    ("-sample 1x2", ["-sample", "1x2"]), ("-sample 2x2,2x1,1x1", ["-sample", "2x2,2x1,1x1"]),
                    ("-rgb", ["-rgb"]), ("-grayscale", ["-grayscale"])):
    add("JPEG", "cjpeg", label, "rgb", stdout_tool("cjpeg", *opts, "SRC"), **J, codec="baseline")

SCANS = {
    # Successive approximation whose last scans leave the lowest bits unsent.
    "bits-unsent": ("0,1,2: 0-0, 0, 1;\n0: 1-63, 0, 2;\n1: 1-63, 0, 1;\n2: 1-63, 0, 1;\n",
                    "0: 0-0, 0, 1;\n0: 1-63, 0, 2;\n"),
    # Spectral selection only, every coefficient sent.
    "spectral": ("0,1,2: 0-0, 0, 0;\n0: 1-5, 0, 0;\n0: 6-63, 0, 0;\n1: 1-63, 0, 0;\n2: 1-63, 0, 0;\n",
                 "0: 0-0, 0, 0;\n0: 1-5, 0, 0;\n0: 6-63, 0, 0;\n"),
    # High coefficients never sent at all.
    "ac-partial": ("0,1,2: 0-0, 0, 0;\n0: 1-9, 0, 0;\n1: 1-2, 0, 0;\n2: 1-2, 0, 0;\n",
                   "0: 0-0, 0, 0;\n0: 1-9, 0, 0;\n"),
    # Sequential, one component per scan.
    "sequential-per-component": ("0: 0-63, 0, 0;\n1: 0-63, 0, 0;\n2: 0-63, 0, 0;\n", None),
}


def scans_step(name, *extra, via=None):
    @runs("cjpeg", *(("jpegtran",) if via == "jpegtran" else ()), sources=("pnm",))
    def step(pic, S, out):
        script = SCANS[name][0 if pic.channels == 3 else 1]
        path = out + ".scans"
        with open(path, "w") as f:
            f.write(script)
        if via == "jpegtran":
            mid = out + ".base.jpg"
            return [("stdout", ["cjpeg", S["pnm"]], mid),
                    ("stdout", ["jpegtran", *extra, "-scans", path, mid], out)]
        return [("stdout", ["cjpeg", *extra, "-scans", path, S["pnm"]], out)]
    return step


for name in SCANS:
    classes = "rgb grey" if SCANS[name][1] else "rgb"
    codec = "sequential" if name.startswith("sequential") else "progressive"
    add("JPEG", "cjpeg", "-scans " + name, classes, scans_step(name), **J, codec=codec)
    if codec == "progressive":
        add("JPEG", "cjpeg", "-arithmetic -scans " + name, classes, scans_step(name, "-arithmetic"), **J,
            codec="arithmetic-progressive")
    add("JPEG", "jpegtran", "-scans " + name, classes, scans_step(name, via="jpegtran"), **J, codec=codec)


def jpegtran_step(*opts):
    @runs("cjpeg", "jpegtran", sources=("pnm",))
    def step(pic, S, out):
        mid = out + ".base.jpg"
        return [("stdout", ["cjpeg", S["pnm"]], mid), ("stdout", ["jpegtran", *opts, mid], out)]
    return step


for label, opts, codec in (("-progressive", ["-progressive"], "progressive"), ("-optimize", ["-optimize"], "baseline"),
                           ("-arithmetic", ["-arithmetic"], "arithmetic"), ("-restart 2", ["-restart", "2"], "baseline"),
                           ("-copy none", ["-copy", "none"], "baseline")):
    add("JPEG", "jpegtran", label, "rgb grey", jpegtran_step(*opts), **J, codec=codec)
add("JPEG", "jpegtran", "-grayscale", "rgb", jpegtran_step("-grayscale"), **J, codec="baseline")
add("JPEG", "pnmtojpeg", "default", "rgb grey", stdout_tool("pnmtojpeg", "SRC"), **J, codec="baseline")
add("JPEG", "pnmtojpeg", "--progressive", "rgb", stdout_tool("pnmtojpeg", "--progressive", "SRC"), **J, codec="progressive")

# ---- TIFF
L = dict(ref="libtiff")
for label, opts, codec in (("None", [], "none"), ("LZW", ["-compress", "LZW"], "lzw"),
                           ("Zip", ["-compress", "Zip"], "deflate"), ("RLE", ["-compress", "RLE"], "packbits"),
                           ("LZMA", ["-compress", "LZMA"], "lzma"), ("Zstd", ["-compress", "Zstd"], "zstd"),
                           ("LZW predictor 2", ["-compress", "LZW", "-define", "tiff:predictor=2"], "lzw"),
                           ("Zip predictor 2", ["-compress", "Zip", "-define", "tiff:predictor=2"], "deflate"),
                           ("tiles 16x16", ["-define", "tiff:tile-geometry=16x16"], "none"),
                           ("tiles 16x16 Zip", ["-compress", "Zip", "-define", "tiff:tile-geometry=16x16"], "deflate"),
                           ("-interlace Plane", ["-interlace", "Plane"], "none"),
                           ("-interlace Plane LZW", ["-interlace", "Plane", "-compress", "LZW"], "lzw"),
                           ("-interlace Plane tiles 16x16", ["-interlace", "Plane", "-define", "tiff:tile-geometry=16x16"], "none"),
                           ("rows-per-strip 1", ["-define", "tiff:rows-per-strip=1"], "none"),
                           ("-endian MSB", ["-endian", "MSB"], "none")):
    add("TIFF", "convert", label, "rgb grey", im("-compress", "None", *opts), codec=codec)
add("TIFF", "convert", "TIFF64", "rgb", im(prefix="TIFF64:"), codec="none")
add("TIFF", "convert", "JPEG", "rgb grey", im("-compress", "JPEG"), **L, codec="jpeg")
add("TIFF", "convert", "WebP", "rgb", im("-compress", "WebP"), **L, codec="webp")
add("TIFF", "convert", "-depth 16", "rgb16 grey16", im("-depth", "16", src="pnm"), codec="none")
add("TIFF", "convert", "-depth 16 Zip", "rgb16", im("-depth", "16", "-compress", "Zip", src="pnm"), codec="deflate")
add("TIFF", "convert", "-depth 16 -interlace Plane", "rgb16", im("-depth", "16", "-interlace", "Plane", src="pnm"), codec="none")
add("TIFF", "convert", "-depth 16 tiles", "rgb16", im("-depth", "16", "-define", "tiff:tile-geometry=16x16", src="pnm"), codec="none")
for depth in ("16", "32", "64"):
    add("TIFF", "convert", "float %s-bit" % depth, "rgb grey",
        im("-define", "quantum:format=floating-point", "-depth", depth), codec="none")
add("TIFF", "convert", "float 32-bit Zip", "rgb", im("-define", "quantum:format=floating-point", "-depth", "32", "-compress", "Zip"), codec="deflate")
add("TIFF", "convert", "grey 4-bit", "grey16lev", im("-depth", "4"), codec="none")
add("TIFF", "convert", "grey 2-bit", "grey4lev", im("-depth", "2"), codec="none")
add("TIFF", "convert", "-type Bilevel", "bilevel", im("-type", "Bilevel"), codec="none")
add("TIFF", "convert", "Group4", "bilevel", im("-type", "Bilevel", "-compress", "Group4"), codec="g4")
add("TIFF", "convert", "Fax", "bilevel", im("-type", "Bilevel", "-compress", "Fax"), codec="g3")
add("TIFF", "convert", "-type Palette", "rgbpal", im("-type", "Palette"), codec="none")
add("TIFF", "convert", "-type Palette LZW", "rgbpal", im("-type", "Palette", "-compress", "LZW"), codec="lzw")
add("TIFF", "convert", "alpha", "rgba la", im("-alpha", "on"), codec="none")
add("TIFF", "convert", "CMYK", "cmyk", im(src="tif"), codec="none")
add("TIFF", "convert", "CMYK LZW", "cmyk", im("-compress", "LZW", src="tif"), codec="lzw")
add("TIFF", "convert", "CMYK -depth 16", "cmyk16", im("-depth", "16", src="tif"), codec="none")
add("TIFF", "convert", "CMYK -depth 16 from 8", "cmyk", im("-depth", "16", src="tif"), codec="none")
add("TIFF", "convert", "min-is-white", "grey", im("-define", "tiff:photometric=min-is-white"), codec="none")
for label, opts, codec in (("None", ["-compress", "None"], "none"), ("LZW", ["-compress", "LZW"], "lzw"),
                           ("Zip", ["-compress", "Zip"], "deflate"), ("RLE", ["-compress", "RLE"], "packbits"),
                           ("-interlace Plane", ["-interlace", "Plane"], "none"),
                           ("tiles", ["-define", "tiff:tile-geometry=16x16"], "none")):
    add("TIFF", "gm", label, "rgb grey", gm(*opts), codec=codec)
add("TIFF", "gm", "JPEG", "rgb", gm("-compress", "JPEG"), **L, codec="jpeg")
add("TIFF", "gm", "-depth 16", "rgb16 grey16", gm("-depth", "16", src="pnm"), codec="none")
add("TIFF", "gm", "float -depth 32 (writes 16-bit)", "rgb", gm("-define", "tiff:sample-format=ieeefp", "-depth", "32"), codec="none")
add("TIFF", "gm", "Group4", "bilevel", gm("-type", "Bilevel", "-compress", "Group4"), codec="g4")
add("TIFF", "gm", "-type Palette", "rgbpal", gm("-type", "Palette"), codec="none")
add("TIFF", "gm", "CMYK", "cmyk", gm(src="tif"), codec="none")
add("TIFF", "PIL", "raw", "grey rgb rgba la grey16 bilevel float cmyk", pil_save(compression=None), codec="none")
add("TIFF", "PIL", "P", "rgbpal", pil_save("palette", compression=None), codec="none")
for comp, codec in (("tiff_lzw", "lzw"), ("tiff_deflate", "deflate"), ("tiff_adobe_deflate", "deflate"),
                    ("packbits", "packbits")):
    add("TIFF", "PIL", comp, "grey rgb rgba grey16 float cmyk", pil_save(compression=comp), codec=codec)
add("TIFF", "PIL", "group3", "bilevel", pil_save(compression="group3"), codec="g3")
add("TIFF", "PIL", "group4", "bilevel", pil_save(compression="group4"), codec="g4")
add("TIFF", "PIL", "jpeg", "rgb grey", pil_save(compression="jpeg"), **L, codec="jpeg")

TIFFCP = [("-c none", ["-c", "none"], "none", "grey rgb rgba grey16 rgb16 float cmyk cmyk16 bilevel rgbpal"),
          ("-c lzw", ["-c", "lzw"], "lzw", "grey rgb grey16 float cmyk bilevel rgbpal"),
          ("-c lzw:2", ["-c", "lzw:2"], "lzw", "grey rgb grey16 rgb16"),
          ("-c zip", ["-c", "zip"], "deflate", "grey rgb rgba grey16 float cmyk bilevel rgbpal"),
          ("-c zip:2", ["-c", "zip:2"], "deflate", "grey rgb grey16"),
          ("-c zip:3", ["-c", "zip:3"], "deflate", "float"),
          ("-c zip:s0", ["-c", "zip:s0"], "deflate", "grey rgb"),
          ("-c packbits", ["-c", "packbits"], "packbits", "grey rgb grey16 bilevel rgbpal"),
          ("-c zstd", ["-c", "zstd"], "zstd", "grey rgb grey16 float"),
          ("-c lzma", ["-c", "lzma"], "lzma", "grey rgb grey16"),
          ("-c lerc", ["-c", "lerc"], "lerc", "grey rgb grey16 float"),
          ("-c lerc:s1", ["-c", "lerc:s1"], "lerc", "grey rgb"),
          ("-c g3", ["-c", "g3"], "g3", "bilevel"), ("-c g3:2d", ["-c", "g3:2d"], "g3", "bilevel"),
          ("-c g3:2d:fill", ["-c", "g3:2d:fill"], "g3", "bilevel"), ("-c g4", ["-c", "g4"], "g4", "bilevel"),
          ("-t -w 16 -l 16", ["-t", "-w", "16", "-l", "16"], "none", "grey rgb grey16 bilevel rgbpal float"),
          ("-t -w 16 -l 16 -c zip", ["-t", "-w", "16", "-l", "16", "-c", "zip"], "deflate", "grey rgb"),
          ("-t -w 16 -l 16 -c lzw", ["-t", "-w", "16", "-l", "16", "-c", "lzw"], "lzw", "rgb"),
          ("-t -w 16 -l 16 -c zstd", ["-t", "-w", "16", "-l", "16", "-c", "zstd"], "zstd", "rgb"),
          ("-t -w 16 -l 16 -c lzma", ["-t", "-w", "16", "-l", "16", "-c", "lzma"], "lzma", "rgb"),
          ("-t -w 16 -l 16 -c packbits", ["-t", "-w", "16", "-l", "16", "-c", "packbits"], "packbits", "rgb"),
          ("-t -w 16 -l 16 -c g4", ["-t", "-w", "16", "-l", "16", "-c", "g4"], "g4", "bilevel"),
          ("-p separate", ["-p", "separate"], "none", "rgb rgba cmyk"),
          ("-p separate -c lzw", ["-p", "separate", "-c", "lzw"], "lzw", "rgb"),
          ("-p separate -c zip", ["-p", "separate", "-c", "zip"], "deflate", "rgb"),
          ("-p separate -t -w 16 -l 16", ["-p", "separate", "-t", "-w", "16", "-l", "16"], "none", "rgb"),
          ("-p separate -t -w 32 -l 16", ["-p", "separate", "-t", "-w", "32", "-l", "16"], "none", "rgb"),
          ("-r 1", ["-r", "1"], "none", "grey rgb"), ("-r 5 -c zip", ["-r", "5", "-c", "zip"], "deflate", "rgb"),
          ("-B", ["-B"], "none", "rgb grey16 float"), ("-8 (BigTIFF)", ["-8"], "none", "rgb"),
          ("-8 -c zip", ["-8", "-c", "zip"], "deflate", "rgb"),
          ("-f lsb2msb", ["-f", "lsb2msb"], "none", "bilevel"),
          ("-f lsb2msb -c g4", ["-f", "lsb2msb", "-c", "g4"], "g4", "bilevel")]
for label, opts, codec, classes in TIFFCP:
    add("TIFF", "tiffcp", label, classes, tool("tiffcp", *opts, "SRC", "OUT", src="tif"), codec=codec)
add("TIFF", "tiffcp", "palette -c lzw", "rgbpal", tool("tiffcp", "-c", "lzw", "SRC", "OUT", src="ptif"), codec="lzw")
add("TIFF", "tiffcp", "palette -t", "rgbpal", tool("tiffcp", "-t", "-w", "16", "-l", "16", "SRC", "OUT", src="ptif"), codec="none")
add("TIFF", "tiffcp", "-c jpeg -r 16", "rgb grey", tool("tiffcp", "-c", "jpeg", "-r", "16", "SRC", "OUT", src="tif"), **L, codec="jpeg")
add("TIFF", "tiffcp", "-c jpeg:r -r 16", "rgb", tool("tiffcp", "-c", "jpeg:r", "-r", "16", "SRC", "OUT", src="tif"), **L, codec="jpeg")
add("TIFF", "tiffcp", "-t -c jpeg", "rgb", tool("tiffcp", "-t", "-w", "16", "-l", "16", "-c", "jpeg", "SRC", "OUT", src="tif"), **L, codec="jpeg")
add("TIFF", "tiffcp", "-c webp", "rgb", tool("tiffcp", "-c", "webp", "SRC", "OUT", src="tif"), **L, codec="webp")
add("TIFF", "tiffcp", "-c webp rgba", "rgba", tool("tiffcp", "-c", "webp", "SRC", "OUT", src="tif"), **L, codec="webp")
add("TIFF", "tiff2bw", "default", "grey", tool("tiff2bw", "SRC", "OUT", src="rgbtif"), codec="none")
add("TIFF", "tiff2bw", "-c lzw", "grey", tool("tiff2bw", "-c", "lzw", "SRC", "OUT", src="rgbtif"), codec="lzw")
add("TIFF", "tiff2bw", "-c zip -r 3", "grey", tool("tiff2bw", "-c", "zip", "-r", "3", "SRC", "OUT", src="rgbtif"), codec="deflate")


def raw2tiff(*opts):
    @runs("raw2tiff", sources=("raw",))
    def step(pic, S, out):
        photo = {1: "minisblack", 3: "rgb", 4: "cmyk"}[pic.channels]
        dtype = {"grey16": "short", "rgb16": "short", "cmyk16": "short", "float": "float",
                 "signed16": "sshort"}.get(pic.cls, "byte")
        return [["raw2tiff", "-w", str(pic.w), "-l", str(pic.h), "-b", str(pic.channels), "-d", dtype,
                 "-p", photo, *opts, S["raw"], out]]
    return step


for label, opts, codec in (("-c none", ["-c", "none"], "none"), ("-c lzw", ["-c", "lzw"], "lzw"),
                           ("-c zip", ["-c", "zip"], "deflate"), ("-c packbits", ["-c", "packbits"], "packbits")):
    add("TIFF", "raw2tiff", label, "grey rgb grey16 rgb16 float cmyk cmyk16", raw2tiff(*opts), codec=codec)
add("TIFF", "raw2tiff", "-r 1", "rgb", raw2tiff("-r", "1"), codec="none")
add("TIFF", "raw2tiff", "signed 16-bit", "signed16", raw2tiff(), ref="none", codec="none")
add("TIFF", "raw2tiff", "-p miniswhite", "grey",
    runs("raw2tiff", sources=("mwraw",))(
        lambda pic, S, out: [["raw2tiff", "-w", str(pic.w), "-l", str(pic.h), "-p", "miniswhite", S["mwraw"], out]]),
    codec="none")
for label, opts, codec, classes in (("-c none", [], "none", "grey rgb bilevel"), ("-c lzw", ["-c", "lzw"], "lzw", "grey rgb"),
                                    ("-c zip", ["-c", "zip"], "deflate", "rgb"), ("-c packbits", ["-c", "packbits"], "packbits", "rgb bilevel"),
                                    ("-c g3", ["-c", "g3"], "g3", "bilevel"), ("-c g4", ["-c", "g4"], "g4", "bilevel"),
                                    ("-r 2", ["-r", "2"], "none", "rgb"), ("16-bit", [], "none", "grey16 rgb16")):
    add("TIFF", "ppm2tiff", label, classes, tool("ppm2tiff", *opts, "SRC", "OUT", src="pnm"), codec=codec)
for label, opts, codec, classes in (("default", [], "none", "grey rgb rgbpal bilevel grey16 rgb16"),
                                    ("-lzw", ["-lzw"], "lzw", "grey rgb"), ("-flate", ["-flate"], "deflate", "grey rgb grey16"),
                                    ("-packbits", ["-packbits"], "packbits", "rgb bilevel"),
                                    ("-lzw -predictor=2", ["-lzw", "-predictor=2"], "lzw", "rgb"),
                                    ("-g3", ["-g3"], "g3", "bilevel"), ("-g4", ["-g4"], "g4", "bilevel"),
                                    ("-miniswhite", ["-miniswhite"], "none", "grey bilevel"),
                                    ("-msb2lsb -g4", ["-msb2lsb", "-g4"], "g4", "bilevel"),
                                    ("-truecolor", ["-truecolor"], "none", "rgbpal"),
                                    ("-rowsperstrip=1", ["-rowsperstrip=1"], "none", "rgb")):
    add("TIFF", "pamtotiff", label, classes, stdout_tool("pamtotiff", *opts, "SRC"), codec=codec)

# ---- BMP
add("BMP", "PIL", "1-bit", "bilevel", pil_save(), codec=None)
add("BMP", "PIL", "L", "grey", pil_save(), codec=None)
add("BMP", "PIL", "P", "rgbpal grey16lev", pil_save("palette"), codec=None)
add("BMP", "PIL", "RGB", "rgb", pil_save(), codec=None)
add("BMP", "PIL", "RGBA", "rgba", pil_save(), codec=None)
for prefix in ("BMP2:", "BMP3:", "BMP:"):
    add("BMP", "convert", prefix + " rgb", "rgb", im(prefix=prefix), codec=None)
    add("BMP", "convert", prefix + " -type Palette", "rgbpal", im("-type", "Palette", prefix=prefix), codec=None)
    add("BMP", "convert", prefix + " grey", "grey", im(prefix=prefix), codec=None)
    add("BMP", "convert", prefix + " -type Palette -compress None", "rgbpal grey",
        im("-type", "Palette", "-compress", "None", prefix=prefix), codec=None)
add("BMP", "convert", "BMP3: 16 colours", "grey16lev", im("-type", "Palette", "-colors", "16", prefix="BMP3:"), codec=None)
add("BMP", "convert", "BMP3: -compress RLE", "rgbpal grey grey16lev", im("-type", "Palette", "-compress", "RLE", prefix="BMP3:"), codec=None)
add("BMP", "convert", "BMP3: bilevel", "bilevel", im("-type", "Bilevel", prefix="BMP3:"), codec=None)
add("BMP", "convert", "BMP: alpha", "rgba", im(prefix="BMP:"), codec=None)
add("BMP", "convert", "BMP3: alpha", "rgba", im("-define", "bmp3:alpha=true", prefix="BMP3:"), codec=None)
for prefix in ("BMP2:", "BMP3:", "BMP:"):
    add("BMP", "gm", prefix + " rgb", "rgb", gm(prefix=prefix), codec=None)
    add("BMP", "gm", prefix + " -type Palette", "rgbpal grey", gm("-type", "Palette", prefix=prefix), codec=None)
add("BMP", "gm", "BMP: alpha", "rgba", gm(prefix="BMP:"), codec=None)
for label, opts, classes in (("-bpp 1", ["-bpp", "1"], "bilevel"), ("-bpp 4", ["-bpp", "4"], "grey16lev grey4lev"),
                             ("-bpp 8", ["-bpp", "8"], "rgbpal grey"), ("-bpp 24", ["-bpp", "24"], "rgb grey"),
                             ("default", [], "rgb rgbpal grey bilevel")):
    add("BMP", "ppmtobmp", label, classes, stdout_tool("ppmtobmp", *opts, "SRC"), codec=None)
    add("BMP", "ppmtobmp", "-os2 " + label, classes, stdout_tool("ppmtobmp", "-os2", *opts, "SRC"), codec=None)


# ---- BMP layouts no installed tool writes, written here byte by byte.

def bmp_rows(pic, bpp, pixel):
    """Bottom-up rows of `bpp` bits, each padded to 4 bytes."""
    out = bytearray()
    for y in reversed(range(pic.h)):
        bits = []
        for x in range(pic.w):
            v = pixel(x, y)
            if bpp >= 16:  # multi-byte pixels are stored little-endian
                v = int.from_bytes(v.to_bytes(bpp // 8, "little"), "big")
            bits += [(v >> (bpp - 1 - i)) & 1 for i in range(bpp)]
        bits += [0] * (-len(bits) % 32)
        out += bytes(int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8))
    return bytes(out)


def bmp_file(header, palette, pixels, gap=0):
    offset = 14 + len(header) + len(palette) + gap
    return (b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + header + palette +
            b"\0" * gap + pixels)


def info_header(pic, size, bpp, compression=0, colours=0, image_bytes=0, extra=b"", height=None):
    """A BITMAPINFOHEADER of `size` bytes; `extra` follows its first 40."""
    h = pic.h if height is None else height
    head = struct.pack("<IiiHHIIiiII", size, pic.w, h, 1, bpp, compression, image_bytes, 2835, 2835, colours, 0)
    return head + extra + b"\0" * (size - len(head) - len(extra))


def rle8_rows(pic, index):
    """RLE8: an encoded run for each stretch of equal pixels, literal
    (absolute) blocks for the rest, an end of line after each row and the end
    of the bitmap at the end."""
    out = bytearray()
    for y in reversed(range(pic.h)):
        row = [index(x, y) for x in range(pic.w)]
        x = 0
        while x < len(row):
            run = 1
            while x + run < len(row) and row[x + run] == row[x] and run < 255:
                run += 1
            if run >= 3 or len(row) - x < 3:
                out += bytes((run, row[x]))
                x += run
                continue
            lit = 3
            while x + lit < len(row) and lit < 255 and not (x + lit + 2 < len(row) and
                                                             row[x + lit] == row[x + lit + 1] == row[x + lit + 2]):
                lit += 1
            out += bytes((0, lit)) + bytes(row[x:x + lit]) + (b"\0" if lit % 2 else b"")
            x += lit
        out += b"\0\0"
    out[-2:] = b"\0\1"
    return bytes(out)


def rle4_rows(pic, index):
    """RLE4: runs of alternating pixel pairs as encoded runs, odd literal
    blocks padded to 16 bits."""
    out = bytearray()
    for y in reversed(range(pic.h)):
        row = [index(x, y) for x in range(pic.w)]
        x = 0
        while x < len(row):
            n = min(len(row) - x, 5)
            if n >= 3 and pic.name.endswith("noise") and x % 2 == 0:
                chunk = row[x:x + n]
                data = bytearray()
                for i in range(0, n, 2):
                    data.append(chunk[i] << 4 | (chunk[i + 1] if i + 1 < n else 0))
                data += b"\0" * (len(data) % 2)
                out += bytes((0, n)) + data
            else:
                pair = row[x:x + 2]
                n = len(pair)
                if n == 2 and pair[0] != pair[1]:
                    out += bytes((2, pair[0] << 4 | pair[1]))
                else:
                    n = 1
                    while x + n < len(row) and row[x + n] == row[x] and n < 255:
                        n += 1
                    out += bytes((n, row[x] << 4 | row[x]))
            x += n
        out += b"\0\0"
    out[-2:] = b"\0\1"
    return bytes(out)


def hand_bmp(kind):
    def step(pic, S, out):
        def write():
            px = pic.pixels()
            rgb = lambda x, y: px[y * pic.w + x][:3] if pic.channels >= 3 else [px[y * pic.w + x][0]] * 3
            colours = sorted({tuple(rgb(x, y)) for y in range(pic.h) for x in range(pic.w)})
            index = {c: i for i, c in enumerate(colours)}
            idx = lambda x, y: index[tuple(rgb(x, y))]
            full = colours + [(0, 0, 0)] * (256 - len(colours))
            quad = lambda cs: b"".join(bytes((b, g, r, 0)) for r, g, b in cs)
            trip = lambda cs: b"".join(bytes((b, g, r)) for r, g, b in cs)
            p32 = lambda x, y: (lambda r, g, b: r << 16 | g << 8 | b)(*rgb(x, y))
            if kind == "v3 56-byte bitfields":
                masks = struct.pack("<IIII", 0xFF0000, 0xFF00, 0xFF, 0)
                data = bmp_file(info_header(pic, 56, 32, 3, extra=masks), b"", bmp_rows(pic, 32, p32))
            elif kind == "40-byte bitfields + masks":
                masks = struct.pack("<III", 0xFF0000, 0xFF00, 0xFF)
                data = bmp_file(info_header(pic, 40, 32, 3), masks, bmp_rows(pic, 32, p32))
            elif kind == "10-10-10 bitfields":
                ten = lambda v: (v * 1023 + 127) // 255
                p30 = lambda x, y: (lambda r, g, b: ten(r) << 20 | ten(g) << 10 | ten(b))(*rgb(x, y))
                masks = struct.pack("<III", 0x3FF00000, 0xFFC00, 0x3FF)
                data = bmp_file(info_header(pic, 40, 32, 3), masks, bmp_rows(pic, 32, p30))
            elif kind == "8-bit 256 colours, gap":
                data = bmp_file(info_header(pic, 40, 8, 0, 256), quad(full), bmp_rows(pic, 8, idx), gap=100)
            elif kind == "8-bit colour count 0, gap":
                data = bmp_file(info_header(pic, 40, 8, 0, 0), quad(full), bmp_rows(pic, 8, idx), gap=100)
            elif kind == "8-bit few colours listed":
                data = bmp_file(info_header(pic, 40, 8, 0, len(colours)), quad(colours), bmp_rows(pic, 8, idx))
            elif kind == "OS/2 1.x 8-bit, gap":
                head = struct.pack("<IHHHH", 12, pic.w, pic.h, 1, 8)
                data = bmp_file(head, trip(full), bmp_rows(pic, 8, idx), gap=100)
            elif kind == "OS/2 2.x 64-byte 24-bit":
                p24 = lambda x, y: (lambda r, g, b: r << 16 | g << 8 | b)(*rgb(x, y))
                data = bmp_file(info_header(pic, 64, 24), b"", bmp_rows(pic, 24, p24))
            elif kind == "24-bit top-down":
                p24 = lambda x, y: (lambda r, g, b: r << 16 | g << 8 | b)(*rgb(x, pic.h - 1 - y))
                data = bmp_file(info_header(pic, 40, 24, height=-pic.h), b"", bmp_rows(pic, 24, p24))
            elif kind == "RLE8":
                body = rle8_rows(pic, idx)
                data = bmp_file(info_header(pic, 40, 8, 1, len(colours), len(body)), quad(colours), body)
            elif kind == "RLE4":
                body = rle4_rows(pic, idx)
                data = bmp_file(info_header(pic, 40, 4, 2, len(colours), len(body)), quad(colours), body)
            else:
                raise ValueError(kind)
            with open(out, "wb") as f:
                f.write(data)
        write.text = "hand-written BMP: " + kind
        return [write]
    return step


for kind, classes, codec in (("v3 56-byte bitfields", "rgb", "bitfields"), ("40-byte bitfields + masks", "rgb", "bitfields"),
                             ("10-10-10 bitfields", "rgb", "bitfields"), ("8-bit 256 colours, gap", "rgbpal grey", "bi_rgb"),
                             ("8-bit colour count 0, gap", "rgbpal", "bi_rgb"), ("8-bit few colours listed", "rgbpal", "bi_rgb"),
                             ("OS/2 1.x 8-bit, gap", "rgbpal", "bi_rgb"), ("OS/2 2.x 64-byte 24-bit", "rgb", "bi_rgb"),
                             ("24-bit top-down", "rgb", "bi_rgb"), ("RLE8", "rgbpal grey", "rle8"),
                             ("RLE4", "grey16lev", "rle4")):
    # 10-bit samples have no rule yet: decoded or refused is all that is told.
    add("BMP", "hand", kind, classes, hand_bmp(kind), ref="none" if kind.startswith("10-") else "known")


# ---------------------------------------------------------------- running

def slug(text):
    return "".join(c if c.isalnum() or c in "-_." else "_" for c in text).strip("_") or "x"


def command_text(steps):
    parts = []
    for s in steps:
        if callable(s):
            parts.append(getattr(s, "text", "PIL"))
        elif isinstance(s, tuple):
            parts.append(" ".join(os.path.basename(a) if os.sep in a else a for a in s[1]) + " > " + os.path.basename(s[2]))
        else:
            parts.append(" ".join(os.path.basename(a) if os.sep in a else a for a in s))
    return " && ".join(parts)


def execute(steps):
    for s in steps:
        if callable(s):
            try:
                s()
            except Exception as e:  # PIL refusing a mode or option
                raise ToolFailed("PIL: %s" % e)
        elif isinstance(s, tuple):
            run(s[1], stdout=s[2])
        else:
            run(s)


class Item:
    """One written file and what became of it."""

    def __init__(self, case, pic, path):
        self.case, self.pic, self.path = case, pic, path
        self.command = ""
        self.verdict = None
        self.detail = ""
        self.decoded = None  # (w, h, rgb) of the whole file

    def key(self):
        c = self.case
        return (c.fmt, c.tool, c.layout, c.cls)


def reference(item):
    case, pic, path = item.case, item.pic, item.path
    if case.ref == "known":
        return (pic.w, pic.h, pic.expected_rgb()), ""
    if case.ref == "none":
        return None, ""
    if case.ref == "djpeg":
        # libjpeg's defaults are the engine's: islow DCT, fancy upsampling,
        # block smoothing; full scale.
        r = subprocess.run(["djpeg", "-dct", "int", "-pnm", path], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=120)
        note = ""
        if r.returncode == 2:
            note = "djpeg warned: " + r.stderr.decode("utf-8", "replace").strip().replace("\n", "; ")
        elif r.returncode != 0:
            raise ToolFailed("djpeg: " + r.stderr.decode("utf-8", "replace").strip())
        return read_pnm(r.stdout), note
    if case.ref == "libtiff":
        # libtiff's own codec, as the engine drives it (JPEG-compressed YCbCr
        # handed on as RGB), into an uncompressed copy that PIL reads.
        ref = path + ".ref.tif"
        run(["tiffcp", "-c", "none", path, ref])
        return pil_rgb(ref), ""
    raise ValueError(case.ref)


def pil_agrees(item):
    """Whether PIL reads the file to the engine's pixels (8-bit files only)."""
    try:
        im = Image.open(item.path)
        im.load()
        if im.mode not in ("1", "L", "P", "RGB", "RGBA", "LA", "PA", "CMYK"):
            return False
        rgb = im.convert("RGBA").convert("RGB") if im.mode in ("RGBA", "LA", "PA") else im.convert("RGB")
        return (rgb.size[0], rgb.size[1], rgb.tobytes()) == item.decoded
    except Exception:
        return False


def check_valid(item, dump):
    try:
        steps = item.case.steps(item.pic, item.sources, item.path)
        item.command = command_text(steps)
        execute(steps)
        if not os.path.exists(item.path) or os.path.getsize(item.path) == 0:
            raise ToolFailed("no output")
    except Exception as e:  # a tool, or a source file it needs, that failed
        item.verdict, item.detail = "tool-failed", str(e)
        return item
    try:
        expected, note = reference(item)
    except Exception as e:
        item.verdict, item.detail = "ref-failed", str(e)
        return item
    got = decode(dump, item.path)
    if got[0] == "crash":
        item.verdict, item.detail = "crash", got[1]
        return item
    if got[0] == "refused":
        item.verdict, item.detail = "refused", got[1]
        return item
    item.decoded = got[1:]
    if expected is None:
        item.verdict, item.detail = "decoded", "no rule to compare with"
        if item.pic.cls == "signed16":
            # Whatever the rule, a darker sample must not come out brighter.
            pairs = sorted(zip(item.pic.samples, item.decoded[2][0::3]))
            bad = [(a, x, b, y) for (a, x), (b, y) in zip(pairs, pairs[1:]) if y < x]
            item.detail = ("monotonic in the signed value" if not bad else
                           "not monotonic: %d gives %d, %d gives %d" % bad[0])
    else:
        item.verdict, item.detail = compare(expected, item.decoded)
        if item.verdict == "differs" and pil_agrees(item):
            # The file does not hold the known pixels: the tool changed them.
            item.verdict = "tool-lossy"
            item.detail += "; PIL decodes the file to the engine's pixels"
    if note:
        item.detail = (item.detail + "; " + note).strip("; ")
    return item


def cut_positions(length):
    spread = {length * i // 24 for i in range(1, 24)}
    tail = {length - d for d in (1, 2, 3, 4, 5, 6, 8, 12, 16, 32)}
    return sorted(p for p in spread | tail if 0 < p < length)


TIFF_CODECS = {1: "none", 2: "ccitt-rle", 3: "g3", 4: "g4", 5: "lzw", 6: "old-jpeg", 7: "jpeg", 8: "deflate",
               32773: "packbits", 32946: "deflate", 34887: "lerc", 34925: "lzma", 50000: "zstd", 50001: "webp"}


def tiff_entries(data):
    """(order, [(tag, type, count, offset of the value field)]) of a classic
    TIFF's first directory, or None."""
    order = {b"II": "<", b"MM": ">"}.get(data[:2])
    if order is None or len(data) < 8 or struct.unpack(order + "H", data[2:4])[0] != 42:
        return None
    ifd = struct.unpack(order + "I", data[4:8])[0]
    if ifd + 2 > len(data):
        return None
    n = struct.unpack(order + "H", data[ifd:ifd + 2])[0]
    entries = []
    for e in range(n):
        at = ifd + 2 + 12 * e
        if at + 12 > len(data):
            break
        tag, typ, count = struct.unpack(order + "HHI", data[at:at + 8])
        entries.append((tag, typ, count, at + 8))
    return order, entries


def tiff_short_counts(data):
    """Edits that declare the first or the last strip (tile) shorter than it
    is, the directory left whole: a strip cut short as a decoder meets it.
    Yields (label, offset, struct format, new count). Classic TIFF only."""
    parsed = tiff_entries(data)
    if parsed is None:
        return
    order, entries = parsed
    for tag, typ, count, value in entries:
        if tag not in (279, 325) or typ not in (3, 4):
            continue
        size = 2 if typ == 3 else 4
        base = value if count * size <= 4 else struct.unpack(order + "I", data[value:value + 4])[0]
        fmt = order + ("H" if typ == 3 else "I")
        for i in sorted({0, count - 1}):
            off = base + i * size
            c = struct.unpack(fmt, data[off:off + size])[0]
            for new in sorted({c * k // 8 for k in range(1, 8)} | {c - 1, c - 2}):
                if 0 < new < c:
                    yield ("%s %d of %d declared %d bytes short" % ("strip" if tag == 279 else "tile", i, count, c - new),
                           off, fmt, new)


def check_cut(job, dump):
    item, spec, path = job
    with open(item.path, "rb") as f:
        data = f.read()
    if spec[0] == "cut":
        data = data[:spec[1]] + (b"\xff\xd9" if spec[2] else b"")
    else:
        _, _, off, fmt, new = spec
        data = data[:off] + struct.pack(fmt, new) + data[off + struct.calcsize(fmt):]
    with open(path, "wb") as f:
        f.write(data)
    got = decode(dump, path)
    os.unlink(path)
    if got[0] == "refused":
        return job, "refused", got[1]
    if got[0] == "crash":
        return job, "crash", got[1]
    if got[1:] == item.decoded:
        return job, "ok-same", ""
    w, h, rgb = got[1:]
    if (w, h) != item.decoded[:2]:
        return job, "miss", "size %dx%d" % (w, h)
    rows = [y for y in range(h) if rgb[y * w * 3:(y + 1) * w * 3] != item.decoded[2][y * w * 3:(y + 1) * w * 3]]
    return job, "miss", "rows %d-%d of %d differ" % (rows[0], rows[-1], h)


def spec_text(item, spec):
    if spec[0] == "cut":
        return "cut at %d of %d%s" % (spec[1], os.path.getsize(item.path), " + FFD9" if spec[2] else "")
    return spec[1]


def file_codec(item):
    """The codec the file's header gives (the case's for JPEG and PNG, and
    for BigTIFF)."""
    if item.case.fmt == "TIFF":
        with open(item.path, "rb") as f:
            parsed = tiff_entries(f.read())
        if parsed is None:
            return item.case.codec
        order, entries = parsed
        for tag, typ, count, value in entries:
            if tag == 259:
                with open(item.path, "rb") as f:
                    f.seek(value)
                    code = struct.unpack(order + "H", f.read(2))[0]
                return TIFF_CODECS.get(code, "compression %d" % code)
        return "none"
    if item.case.fmt != "BMP":
        return item.case.codec
    with open(item.path, "rb") as f:
        head = f.read(34)
    if len(head) < 34 or struct.unpack("<I", head[14:18])[0] < 40:
        return "os2 bi_rgb"
    bpp, comp = struct.unpack("<HI", head[28:34])
    return "%d-bit %s" % (bpp, {0: "bi_rgb", 1: "rle8", 2: "rle4", 3: "bitfields"}.get(comp, "compression %d" % comp))


def spec_codec(item, spec):
    if spec[0] == "cut":
        return file_codec(item) + ("+EOI" if spec[2] else "")
    return file_codec(item) + " short-strip"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dump", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--no-damaged", action="store_true")
    ap.add_argument("--only", default="", help="formats to check, e.g. TIFF,BMP")
    args = ap.parse_args()
    dump = os.path.abspath(args.dump)
    work = os.path.abspath(args.work)
    only = set(args.only.upper().split(",")) - {""}

    pictures = {}
    sources = {}
    for cls in CLASSES:
        for i, (size, pattern) in enumerate(SHAPES):
            pic = Picture(cls, size, pattern, i)
            pictures.setdefault(cls, []).append(pic)
            sources[(cls, pic.name)] = Sources(pic, os.path.join(work, "src", cls))
    items = []
    # The files of a case that runs a program not installed here are skipped.
    skipped = collections.Counter()
    for case in CASES:
        if only and case.fmt not in only:
            continue
        missing = [p for p in case.programs if shutil.which(p) is None]
        if missing:
            skipped.update({p: len(pictures[case.cls]) for p in missing})
            continue
        for pic in pictures[case.cls]:
            folder = os.path.join(work, "valid", case.fmt, slug(case.tool), slug(case.layout))
            os.makedirs(folder, exist_ok=True)
            item = Item(case, pic, os.path.join(folder, "%s-%s.%s" % (case.cls, pic.name, EXT[case.fmt])))
            item.sources = sources[(case.cls, pic.name)]
            items.append(item)
    # Sources are made up front: the tools then run in parallel on them.
    for item in items:
        for kind in ("png", "pnm", "tif", "raw", "ptif", "ppng", "rgbtif", "mwraw"):
            try:
                item.sources[kind]
            except (ToolFailed, AssertionError, TypeError, AttributeError, ValueError, KeyError, OSError):
                pass

    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        list(pool.map(lambda it: check_valid(it, dump), items))

    out = sys.stdout
    if skipped:
        text = ", ".join("%s (%d files)" % kv for kv in sorted(skipped.items()))
        sys.stderr.write("decoder check: not installed, so their files are skipped: %s\n" % text)
        out.write("== not installed, so their files are skipped: %s\n\n" % text)
    out.write("== valid files: one line each (verdict, format, tool, layout, class, picture, codec, detail)\n")
    for it in items:
        c = it.case
        codec = file_codec(it) if it.verdict != "tool-failed" else "-"
        out.write("%-11s %-4s %-9s %-34s %-9s %-17s %-16s %s\n" % (it.verdict, c.fmt, c.tool, c.layout, c.cls,
                                                                    it.pic.name, codec, it.detail))

    verdicts = ["exact", "differs", "decoded", "refused", "crash", "tool-lossy", "ref-failed", "tool-failed"]
    out.write("\n== valid files by format and verdict\n")
    out.write("%-6s" % "format" + "".join("%12s" % v for v in verdicts) + "%8s\n" % "total")
    totals = collections.Counter()
    for fmt in ("PNG", "JPEG", "TIFF", "BMP"):
        cnt = collections.Counter(it.verdict for it in items if it.case.fmt == fmt)
        totals.update(cnt)
        out.write("%-6s" % fmt + "".join("%12d" % cnt[v] for v in verdicts) + "%8d\n" % sum(cnt.values()))
    out.write("%-6s" % "all" + "".join("%12d" % totals[v] for v in verdicts) + "%8d\n" % sum(totals.values()))

    out.write("\n== valid files by format and tool\n")
    out.write("%-5s %-9s" % ("fmt", "tool") + "".join("%12s" % v for v in verdicts) + "%8s\n" % "total")
    tools = collections.OrderedDict()
    for it in items:
        tools.setdefault((it.case.fmt, it.case.tool), collections.Counter())[it.verdict] += 1
    for (fmt, name), cnt in tools.items():
        out.write("%-5s %-9s" % (fmt, name) + "".join("%12d" % cnt[v] for v in verdicts) + "%8d\n" % sum(cnt.values()))

    out.write("\n== valid files by tool and layout (exact / differs / decoded / refused / other), where not all exact\n")
    groups = collections.OrderedDict()
    for it in items:
        groups.setdefault(it.key(), []).append(it)
    for key, its in groups.items():
        cnt = collections.Counter(it.verdict for it in its)
        if cnt["exact"] == len(its):
            continue
        other = len(its) - cnt["exact"] - cnt["differs"] - cnt["decoded"] - cnt["refused"]
        out.write("%-4s %-9s %-34s %-9s %d / %d / %d / %d / %d   %s\n" % (
            key + (cnt["exact"], cnt["differs"], cnt["decoded"], cnt["refused"], other, its[0].command)))

    out.write("\n== refused valid files, grouped by message\n")
    by_msg = collections.OrderedDict()
    for it in items:
        if it.verdict in ("refused", "crash"):
            by_msg.setdefault(it.detail, []).append(it)
    for msg, its in sorted(by_msg.items(), key=lambda kv: -len(kv[1])):
        out.write("%d x %s\n" % (len(its), msg))
        seen = collections.OrderedDict()
        for it in its:
            seen.setdefault(it.key(), []).append(it)
        for key, group in seen.items():
            out.write("    %-4s %-9s %-34s %-9s %s   e.g. %s\n" % (key + (",".join(g.pic.name for g in group),
                                                                          group[0].command)))
    out.write("\n== differing valid files\n")
    for it in items:
        if it.verdict == "differs":
            out.write("    %-4s %-9s %-34s %-9s %-15s %s   %s\n" % (it.key() + (it.pic.name, it.detail, it.command)))
    out.write("\n== files the tools could not write, or wrote without the known pixels (PIL reads them as the engine does; not counted against the engine)\n")
    for it in items:
        if it.verdict in ("tool-failed", "ref-failed", "tool-lossy"):
            out.write("    %-11s %-4s %-9s %-34s %-9s %-15s %s\n" % ((it.verdict,) + it.key() + (it.pic.name, it.detail[:160])))

    if args.no_damaged:
        return 0
    # Damaged files: the largest noisy picture of each layout that decoded,
    # and for arithmetic JPEG also the flat-bottomed one.
    jobs = []
    cutdir = os.path.join(work, "cuts")
    os.makedirs(cutdir, exist_ok=True)
    n = 0
    for it in items:
        if it.decoded is None:
            continue
        wanted = it.pic.name == LARGEST or (it.case.fmt == "JPEG" and it.pic.name == "129x67-flatbottom")
        if not wanted:
            continue
        with open(it.path, "rb") as f:
            data = f.read()
        specs = [("cut", pos, marker) for pos in cut_positions(len(data))
                 for marker in ((False, True) if it.case.fmt == "JPEG" else (False,))]
        if it.case.fmt == "TIFF":
            specs += [("count",) + edit for edit in tiff_short_counts(data)]
        for spec in specs:
            n += 1
            jobs.append((it, spec, os.path.join(cutdir, "%d.%s" % (n, EXT[it.case.fmt]))))
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        results = list(pool.map(lambda j: check_cut(j, dump), jobs))

    out.write("\n== damaged files: cuts of whole files (codec+EOI: cut, then an end marker appended), and TIFFs whose\n"
              "   first or last strip (tile) is declared shorter than written; a miss decodes \"ok\" to pixels\n"
              "   other than the whole file's\n")
    out.write("%-5s %-24s %6s %7s %8s %8s %7s %7s\n" % ("fmt", "codec", "files", "cuts", "refused", "ok-same", "misses", "crash"))
    table = collections.OrderedDict()
    for job, verdict, _ in results:
        it, spec = job[0], job[1]
        row = table.setdefault((it.case.fmt, spec_codec(it, spec)), {"files": set(), "cuts": 0, "refused": 0,
                                                                     "ok-same": 0, "miss": 0, "crash": 0})
        row["files"].add(it.path)
        row["cuts"] += 1
        row[verdict] += 1
    tot = collections.Counter()
    for (fmt, codec), row in sorted(table.items()):
        out.write("%-5s %-24s %6d %7d %8d %8d %7d %7d\n" % (fmt, codec, len(row["files"]), row["cuts"], row["refused"],
                                                           row["ok-same"], row["miss"], row["crash"]))
        tot.update({k: v for k, v in row.items() if k != "files"})
        tot["files"] += len(row["files"])
    out.write("%-5s %-24s %6s %7d %8d %8d %7d %7d\n" % ("all", "", "", tot["cuts"], tot["refused"],
                                                       tot["ok-same"], tot["miss"], tot["crash"]))
    out.write("\n== misses and crashes (verdict, file, damage, what differs, command)\n")
    for job, verdict, detail in results:
        if verdict in ("miss", "crash"):
            it, spec = job[0], job[1]
            out.write("    %-5s %-4s %-9s %-30s %-9s %-17s %-32s %-22s %s\n" % (
                (verdict,) + it.key() + (it.pic.name, spec_text(it, spec), detail, it.command)))
    out.write("\n== damaged files decoded \"ok\" with the whole file's pixels (not misses: nothing shown is made up),\n"
              "   and the most bytes of data such a file lacked (cut from the end, or before the appended end\n"
              "   marker, or declared short)\n")
    lost = collections.OrderedDict()
    for job, verdict, _ in results:
        if verdict == "ok-same":
            it, spec = job[0], job[1]
            if spec[0] == "cut":
                n = os.path.getsize(it.path) - spec[1] - (2 if spec[2] else 0)
            else:
                n = int(spec[1].split(" declared ")[1].split()[0])
            row = lost.setdefault((it.case.fmt, spec_codec(it, spec)), [0, 0])
            row[0] += 1
            row[1] = max(row[1], n)
    for (fmt, codec), (count, most) in sorted(lost.items()):
        out.write("    %-5s %-26s %5d damaged files, at most %d bytes lacking\n" % (fmt, codec, count, most))
    same = collections.OrderedDict()
    for job, verdict, _ in results:
        if verdict == "ok-same":
            it, spec = job[0], job[1]
            same.setdefault(it.key() + (it.pic.name,), []).append(spec_text(it, spec))
    for key, texts in same.items():
        out.write("    %-4s %-9s %-30s %-9s %-17s %d: %s\n" % (key + (len(texts), "; ".join(texts[:4]) + ("; ..." if len(texts) > 4 else ""))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
