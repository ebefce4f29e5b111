#include "image.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "common.hpp"
#include "shell/detail/channel.hpp"
#include "shell/window.hpp"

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
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(type, &error);
    if (!loader) {
        g_clear_error(&error);
        return fail(std::string("image: no ") + type + " decoder is available");
    }
    // Refuse huge images before their pixels are allocated.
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
    Result<ImageData> out = fail(std::string("image: the ") + type + " data cannot be decoded");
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
    gchar* contents = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    if (!g_file_get_contents(path.c_str(), &contents, &length, &error)) {
        g_clear_error(&error);
        return fail("image: cannot read " + path);
    }
    Bytes bytes(reinterpret_cast<std::uint8_t*>(contents),
                reinterpret_cast<std::uint8_t*>(contents) + length);
    g_free(contents);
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
        auto n = facility_args::whole(item);
        if (!n || *n < 0 || *n > 255) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(*n));
    }
    return out;
}

}  // namespace

void ImageFacility::handle(std::string_view command, Invoke& call) {
    const std::string full = "plugin:image|" + std::string(command);
    const std::string& owner = call.window->label();
    auto keep = [&](Result<ImageData> made) {
        if (!made) return call.reply.err(made.error());
        call.reply.ok(resources_->add(owner, std::make_shared<ImageData>(std::move(*made))));
    };
    if (command == "new") {
        const Json* rgba = facility_args::value(call, "rgba");
        if (!rgba) return call.reply.err(facility_args::missing(full, "rgba"));
        auto bytes = bytes_of(*rgba);
        if (!bytes) return call.reply.err(facility_args::invalid(full, "rgba"));
        auto width = facility_args::integer(call, "width");
        if (!width) return call.reply.err(facility_args::missing(full, "width"));
        auto height = facility_args::integer(call, "height");
        if (!height) return call.reply.err(facility_args::missing(full, "height"));
        return keep(image_ops::from_rgba(std::move(*bytes), *width, *height));
    }
    if (command == "from_bytes") {
        if (const Bytes* raw = call.args.bytes()) return keep(image_ops::decode(*raw));
        const Json* given = facility_args::value(call, "bytes");
        if (!given) return call.reply.err(facility_args::missing(full, "bytes"));
        auto bytes = bytes_of(*given);
        if (!bytes) return call.reply.err(facility_args::invalid(full, "bytes"));
        return keep(image_ops::decode(*bytes));
    }
    if (command == "from_path") {
        auto path = facility_args::text(call, "path");
        if (!path) return call.reply.err(facility_args::missing(full, "path"));
        return keep(image_ops::load_file(*path));
    }
    if (command == "rgba" || command == "size") {
        auto rid = facility_args::rid(call);
        if (!rid) return call.reply.err(facility_args::missing(full, "rid"));
        auto image = resources_->get<ImageData>(owner, *rid);
        if (!image) return call.reply.err("image: no image with resource id " + std::to_string(*rid));
        if (command == "size") return call.reply.ok(Json{{"height", image->height}, {"width", image->width}});
        return call.reply.ok(Json(image->rgba));
    }
    call.reply.err(unknown_facility_command(name(), command));
}

}  // namespace wsh
