#include "image.hpp"

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common.hpp"
#include "detail/channel.hpp"
#include "wsh/window.hpp"

namespace wsh {

namespace image_ops {

namespace {

constexpr const char* kTooLarge = "image: the image is too large";

bool starts_with(const Bytes& bytes, std::initializer_list<std::uint8_t> magic) {
    if (bytes.size() < magic.size()) return false;
    std::size_t i = 0;
    for (std::uint8_t b : magic)
        if (bytes[i++] != b) return false;
    return true;
}

// The size an image's header declares, read before the decoder gets to allocate anything.
struct Declared {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

std::uint32_t big_endian(const Bytes& bytes, std::size_t at, std::size_t count) {
    std::uint32_t out = 0;
    for (std::size_t i = 0; i < count; ++i) out = (out << 8) | bytes[at + i];
    return out;
}

// PNG: the IHDR chunk comes first, right after the signature.
std::optional<Declared> png_size(const Bytes& bytes) {
    if (bytes.size() < 8 + 8 + 13) return std::nullopt;
    if (big_endian(bytes, 8, 4) != 13 || std::memcmp(&bytes[12], "IHDR", 4) != 0) return std::nullopt;
    return Declared{big_endian(bytes, 16, 4), big_endian(bytes, 20, 4)};
}

// JPEG: the first start-of-frame segment, which has to come before the first scan. Markers are
// found the way the decoder finds them: bytes other than 0xFF are skipped, so are 0xFF fill bytes
// and a stuffed 0xFF 0x00, or a file could show this walk another frame than the decoder sees.
std::optional<Declared> jpeg_size(const Bytes& bytes) {
    std::size_t at = 2;  // after the start-of-image marker
    for (;;) {
        while (at < bytes.size() && bytes[at] != 0xff) ++at;
        while (at < bytes.size() && bytes[at] == 0xff) ++at;
        if (at >= bytes.size()) return std::nullopt;
        const std::uint8_t marker = bytes[at++];
        if (marker == 0x00) continue;                                        // a stuffed zero, not a marker
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) continue;  // markers without a segment
        if (marker == 0xd8 || marker == 0xd9 || marker == 0xda) return std::nullopt;
        if (at + 2 > bytes.size()) return std::nullopt;
        const std::size_t length = big_endian(bytes, at, 2);
        if (length < 2) return std::nullopt;
        const bool frame =
            marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (frame) {
            // Precision, then height and width.
            if (length < 7 || at + 7 > bytes.size()) return std::nullopt;
            return Declared{big_endian(bytes, at + 5, 2), big_endian(bytes, at + 3, 2)};
        }
        at += length;
    }
}

ImageData from_pixbuf(GdkPixbuf* pixbuf) {
    ImageData image;
    image.width = gdk_pixbuf_get_width(pixbuf);
    image.height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    image.rgba.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4);
    std::size_t out = 0;
    for (int y = 0; y < image.height; ++y) {
        const guint8* row = pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
        for (int x = 0; x < image.width; ++x) {
            const guint8* p = row + static_cast<std::size_t>(x) * static_cast<std::size_t>(channels);
            image.rgba[out++] = p[0];
            image.rgba[out++] = p[1];
            image.rgba[out++] = p[2];
            image.rgba[out++] = channels == 4 ? p[3] : 0xff;
        }
    }
    return image;
}

}  // namespace

bool fits(std::int64_t width, std::int64_t height) {
    return width <= kMaxSide && height <= kMaxSide && width * height <= kMaxPixels;
}

Result<ImageData> from_rgba(Bytes rgba, std::int64_t width, std::int64_t height) {
    if (width < 1 || height < 1) return fail("image: width and height must be at least 1");
    if (!fits(width, height)) return fail(kTooLarge);
    if (rgba.size() != static_cast<std::size_t>(width * height * 4))
        return fail("image: the rgba data must hold 4 bytes for each of width x height pixels");
    ImageData image;
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.rgba = std::move(rgba);
    return image;
}

Result<ImageData> decode(const Bytes& encoded) {
    const char* type = nullptr;
    if (starts_with(encoded, {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a}))
        type = "png";
    else if (starts_with(encoded, {0xff, 0xd8, 0xff}))
        type = "jpeg";
    if (!type) return fail("image: only PNG and JPEG images are supported");
    if (encoded.size() > kMaxEncoded) return fail("image: the image data is too large");
    const std::string undecodable = std::string("image: the ") + type + " data cannot be decoded";
    // The loaders allocate the whole picture as soon as they know its size (the PNG one even
    // when asked to scale), so a huge declared size is refused here.
    auto declared = type[0] == 'p' ? png_size(encoded) : jpeg_size(encoded);
    if (!declared || declared->width == 0 || declared->height == 0) return fail(undecodable);
    if (!fits(declared->width, declared->height)) return fail(kTooLarge);
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(type, &error);
    if (!loader) {
        g_clear_error(&error);
        return fail(std::string("image: no ") + type + " decoder is available");
    }
    // Should a decoder see another size than the header, it is held to the limit all the same.
    bool too_large = false;
    g_signal_connect(loader, "size-prepared",
                     G_CALLBACK(+[](GdkPixbufLoader* self, gint w, gint h, gpointer flag) {
                         if (!fits(w, h)) {
                             *static_cast<bool*>(flag) = true;
                             gdk_pixbuf_loader_set_size(self, 1, 1);
                         }
                     }),
                     &too_large);
    const bool written = gdk_pixbuf_loader_write(loader, encoded.data(), encoded.size(), &error) != FALSE;
    g_clear_error(&error);
    const bool closed = gdk_pixbuf_loader_close(loader, &error) != FALSE;
    g_clear_error(&error);
    GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    Result<ImageData> out = fail(undecodable);
    if (too_large) {
        out = fail(kTooLarge);
    } else if (pixbuf && gdk_pixbuf_get_colorspace(pixbuf) == GDK_COLORSPACE_RGB &&
               gdk_pixbuf_get_bits_per_sample(pixbuf) == 8 &&
               (gdk_pixbuf_get_n_channels(pixbuf) == 3 || gdk_pixbuf_get_n_channels(pixbuf) == 4)) {
        out = from_pixbuf(pixbuf);
    }
    g_object_unref(loader);
    return out;
}

Result<ImageData> load_file(const std::string& path) {
    const std::string unreadable = "image: cannot read " + path;
    const std::string not_regular = "image: " + path + " is not a regular file";
    const std::string too_large = "image: the image data is too large";
    if (path.find('\0') != std::string::npos) return fail(unreadable);
    // Looked at before opening: opening a pipe or a device can block or act on the device.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return fail(unreadable);
    if (!S_ISREG(info.st_mode)) return fail(not_regular);
    if (static_cast<std::uint64_t>(info.st_size) > kMaxEncoded) return fail(too_large);
    struct File {
        int fd;
        ~File() {
            if (fd >= 0) ::close(fd);
        }
    } file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) return fail(unreadable);
    // The name may lead elsewhere by now: what counts is the file that was opened.
    if (::fstat(file.fd, &info) != 0) return fail(unreadable);
    if (!S_ISREG(info.st_mode)) return fail(not_regular);
    Bytes bytes;
    bytes.reserve(static_cast<std::size_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(info.st_size), kMaxEncoded)));
    std::vector<std::uint8_t> chunk(std::size_t{1} << 16);
    for (;;) {
        const ssize_t got = ::read(file.fd, chunk.data(), chunk.size());
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(unreadable);
        }
        // It may have grown since it was looked at.
        if (bytes.size() + static_cast<std::size_t>(got) > kMaxEncoded) return fail(too_large);
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
    }
    return decode(bytes);
}

}  // namespace image_ops

namespace {

// Bytes given as an array of numbers 0..255 or as base64 text.
std::optional<Bytes> bytes_of(const Json& value) {
    if (value.is_string()) return detail::decode_base64(value.get<std::string>());
    if (!value.is_array()) return std::nullopt;
    Bytes out;
    out.reserve(value.size());
    for (const auto& item : value) {
        auto n = args::whole(item);
        if (!n || *n < 0 || *n > 255) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(*n));
    }
    return out;
}

}  // namespace

void ImageFacility::handle(std::string_view command, Invoke& call) {
    const std::string& owner = call.window->label();
    auto keep = [&](Result<ImageData> made) {
        if (!made) return call.reply.err(made.error());
        call.reply.answer(
            resources_->add(owner, std::make_shared<ImageData>(std::move(*made))).map([](std::uint32_t id) {
                return Json(id);
            }));
    };
    if (command == "new") {
        auto bytes = facility_args::required(call, "rgba", bytes_of);
        if (!bytes) return call.reply.err(bytes.error());
        auto width = facility_args::integer(call, "width");
        if (!width) return call.reply.err(width.error());
        auto height = facility_args::integer(call, "height");
        if (!height) return call.reply.err(height.error());
        return keep(image_ops::from_rgba(std::move(*bytes), *width, *height));
    }
    if (command == "from_bytes") {
        if (const Bytes* raw = call.args.bytes()) return keep(image_ops::decode(*raw));
        auto bytes = facility_args::required(call, "bytes", bytes_of);
        if (!bytes) return call.reply.err(bytes.error());
        return keep(image_ops::decode(*bytes));
    }
    if (command == "from_path") {
        auto path = facility_args::text(call, "path");
        if (!path) return call.reply.err(path.error());
        return keep(image_ops::load_file(*path));
    }
    if (command == "rgba" || command == "size") {
        auto rid = facility_args::rid(call);
        if (!rid) return call.reply.err(rid.error());
        auto image = resources_->get<ImageData>(owner, *rid);
        if (!image) return call.reply.err("image: no image with resource id " + std::to_string(*rid));
        if (command == "size") return call.reply.ok(Json{{"height", image->height}, {"width", image->width}});
        // Base64 text: a list of numbers would be some twenty times the size, and slow to build.
        gchar* text = g_base64_encode(image->rgba.data(), image->rgba.size());
        Json answer(std::string(text ? text : ""));
        g_free(text);
        return call.reply.ok(answer);
    }
    call.reply.err(unknown_facility_command(name(), command));
}

}  // namespace wsh
