// Build-time tool: turns a file into a C++ source holding its bytes.
// Modes: raw (as is), brotli (compressed), text (as is, NUL-terminated), rgba (PNG decoded
// to 8-bit RGBA rows, with its width and height).
#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::cerr << "embed: cannot read " << path << "\n";
        std::exit(1);
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<unsigned char> brotli(const std::vector<unsigned char>& data) {
    std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
    std::vector<unsigned char> out(size);
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, data.size(),
                               data.data(), &size, out.data())) {
        std::cerr << "embed: brotli failed\n";
        std::exit(1);
    }
    out.resize(size);
    return out;
}

std::vector<unsigned char> rgba(const char* path, int& width, int& height) {
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path, &error);
    if (!pixbuf) {
        std::cerr << "embed: " << (error ? error->message : "cannot load image") << "\n";
        std::exit(1);
    }
    GdkPixbuf* with_alpha = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
    g_object_unref(pixbuf);
    width = gdk_pixbuf_get_width(with_alpha);
    height = gdk_pixbuf_get_height(with_alpha);
    const int stride = gdk_pixbuf_get_rowstride(with_alpha);
    const guchar* pixels = gdk_pixbuf_read_pixels(with_alpha);
    std::vector<unsigned char> out;
    out.reserve(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        out.insert(out.end(), pixels + y * stride, pixels + y * stride + width * 4);
    g_object_unref(with_alpha);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: embed raw|brotli|text|rgba SYMBOL INPUT OUTPUT\n";
        return 2;
    }
    const std::string mode = argv[1];
    const std::string symbol = argv[2];
    std::vector<unsigned char> data;
    int width = 0, height = 0;
    if (mode == "rgba") {
        data = rgba(argv[3], width, height);
    } else {
        data = read_file(argv[3]);
        if (mode == "brotli")
            data = brotli(data);
        else if (mode == "text")
            data.push_back(0);
        else if (mode != "raw") {
            std::cerr << "embed: unknown mode " << mode << "\n";
            return 2;
        }
    }
    std::FILE* out = std::fopen(argv[4], "w");
    if (!out) return 1;
    std::fprintf(out, "// Generated from %s; do not edit.\n#include <cstddef>\n#include <cstdint>\n",
                 argv[3]);
    std::fprintf(out, "extern const std::uint8_t %s[];\nconst std::uint8_t %s[] = {", symbol.c_str(),
                 symbol.c_str());
    for (std::size_t i = 0; i < data.size(); ++i)
        std::fprintf(out, "%s%u,", i % 24 == 0 ? "\n" : "", static_cast<unsigned>(data[i]));
    std::fprintf(out, "\n};\nextern const std::size_t %s_size;\nconst std::size_t %s_size = %zu;\n",
                 symbol.c_str(), symbol.c_str(), mode == "text" ? data.size() - 1 : data.size());
    if (mode == "rgba")
        std::fprintf(out,
                     "extern const int %s_width;\nconst int %s_width = %d;\nextern const int "
                     "%s_height;\nconst int %s_height = %d;\n",
                     symbol.c_str(), symbol.c_str(), width, symbol.c_str(), symbol.c_str(), height);
    std::fclose(out);
    return 0;
}
