// Writes a synthetic roll: its previews into <directory>/previews and
// <directory>/manifest.json that lists them.
//
//   make_sample_roll <directory>           the sample roll of sample_roll_specs()
//   make_sample_roll --bench <directory>   the bench roll of bench_roll_specs()
//
// The manifest's paths start with the directory as given, so the engine
// finds the previews when it runs from the same working directory
// (`make_sample_roll examples` from the repository root), or from anywhere
// when the directory is given as an absolute path.
#include "sample_roll/bench_roll.hpp"
#include "sample_roll/film_render.hpp"
#include "sample_roll/image_writers.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kestrine::sample_roll;

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::vector<std::uint8_t> grey_of(const Rgb8Image& image) {
    std::vector<std::uint8_t> grey(std::size_t(image.width) * image.height);
    for (std::size_t i = 0; i < grey.size(); ++i) {
        const std::uint8_t* p = image.rgb.data() + 3 * i;
        grey[i] = static_cast<std::uint8_t>(
            std::clamp(std::round(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]), 0.0, 255.0));
    }
    return grey;
}

bool write_preview(const std::string& path, const Rgb8Image& image, const FileOptions& options) {
    const int components = options.grey ? 1 : 3;
    const std::vector<std::uint8_t> pixels = options.grey ? grey_of(image) : image.rgb;
    if (ends_with(path, ".png")) {
        PngFixture png = png_layout(image.width, image.height,
                                    options.grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, 8);
        png.rows = pixels;
        png.compression_level = 9;
        return write_png(path, png);
    }
    if (ends_with(path, ".tif")) {
        return write_tiff(path, image.width, image.height, components, pixels, options.tiff_deflate);
    }
    if (ends_with(path, ".bmp")) return write_bmp(path, image.width, image.height, components, pixels);
    return write_jpeg(path, image.width, image.height, components, pixels, options.jpeg_quality);
}

// Renders and writes the previews on all cores; each file depends on its
// spec alone, so the files are the same whatever the order. The largest
// previews go first, so that none of them is left running alone at the end.
bool write_previews(const std::string& dir, const std::vector<RollPreview>& roll) {
    std::vector<std::size_t> order(roll.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return std::uint64_t(roll[a].spec.width) * roll[a].spec.height >
               std::uint64_t(roll[b].spec.width) * roll[b].spec.height;
    });
    std::atomic<std::size_t> next{0};
    std::atomic<bool> ok{true};
    const auto work = [&] {
        for (std::size_t k = next++; k < order.size(); k = next++) {
            const RollPreview& preview = roll[order[k]];
            const std::string path = dir + "/previews/" + preview.spec.file;
            if (!write_preview(path, render_preview(preview.spec), preview.file)) {
                std::fprintf(stderr, "make_sample_roll: cannot write %s\n", path.c_str());
                ok = false;
            }
        }
    };
    const std::size_t n = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, roll.size());
    std::vector<std::thread> threads;
    for (std::size_t t = 1; t < n; ++t) threads.emplace_back(work);
    work();
    for (std::thread& t : threads) t.join();
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const bool bench = argc == 3 && std::string(argv[1]) == "--bench";
    if (argc != 2 && !bench) {
        std::fprintf(stderr, "usage: make_sample_roll [--bench] <directory>\n");
        return 2;
    }
    std::string dir = argv[argc - 1];
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();

    std::vector<RollPreview> roll;
    if (bench) {
        roll = bench_roll_specs();
    } else {
        for (const PreviewSpec& spec : sample_roll_specs()) roll.push_back({spec, FileOptions{}});
    }

    std::error_code ec;
    std::filesystem::create_directories(dir + "/previews", ec);
    if (!write_previews(dir, roll)) return 1;
    std::string photos;
    for (const RollPreview& p : roll) {
        if (!photos.empty()) photos += ",\n";
        photos += "    {\"id\": " + json_string(p.spec.id) + ", \"path\": " +
                  json_string(dir + "/previews/" + p.spec.file) + "}";
    }
    const std::string manifest =
        "{\n"
        "  \"version\": 1,\n"
        "  \"settings\": {\n"
        "    \"format\": \"auto\",\n"
        "    \"target\": \"inside_image\",\n"
        "    \"minConfidence\": 0.5,\n"
        "    \"maxRotationDegrees\": 3.0,\n"
        "    \"saveCandidates\": true\n"
        "  },\n"
        "  \"photos\": [\n" +
        photos +
        "\n  ]\n"
        "}\n";
    const std::string manifest_path = dir + "/manifest.json";
    std::ofstream out(manifest_path, std::ios::binary | std::ios::trunc);
    out << manifest;
    out.close();
    if (!out) {
        std::fprintf(stderr, "make_sample_roll: cannot write %s\n", manifest_path.c_str());
        return 1;
    }
    return 0;
}
