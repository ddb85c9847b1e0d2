// Writes the sample roll: the synthetic previews of sample_roll_specs() as
// PNG or JPEG files into <directory>/previews, and <directory>/manifest.json
// that lists them.
//
//   make_sample_roll <directory>
//
// The manifest's paths start with the directory as given, so the engine
// finds the previews when it runs from the same working directory
// (`make_sample_roll examples` from the repository root).
#include "sample_roll/film_render.hpp"
#include "sample_roll/image_writers.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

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

bool write_preview(const std::string& path, const Rgb8Image& image) {
    if (ends_with(path, ".png")) {
        PngFixture png = png_layout(image.width, image.height, PNG_COLOR_TYPE_RGB, 8);
        png.rows = image.rgb;
        png.compression_level = 9;
        return write_png(path, png);
    }
    return write_jpeg(path, image.width, image.height, 3, image.rgb, 90);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample_roll <directory>\n");
        return 2;
    }
    std::string dir = argv[1];
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();

    std::error_code ec;
    std::filesystem::create_directories(dir + "/previews", ec);
    std::string photos;
    for (const PreviewSpec& spec : sample_roll_specs()) {
        const std::string path = dir + "/previews/" + spec.file;
        if (!write_preview(path, render_preview(spec))) {
            std::fprintf(stderr, "make_sample_roll: cannot write %s\n", path.c_str());
            return 1;
        }
        if (!photos.empty()) photos += ",\n";
        photos += "    {\"id\": " + json_string(spec.id) + ", \"path\": " + json_string(path) + "}";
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
