// The built-in facilities' own logic: path texts, base directories, images, the resource table,
// menu models and accelerators, and the desktop theme read from a portal on a private bus; and
// the facilities answering calls as a page makes them, with whatever arguments it sends.
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>

#include "core_fakes.hpp"
#include "shell/detail/app_impl.hpp"
#include "shell/facilities/app_info.hpp"
#include "shell/facilities/image.hpp"
#include "shell/facilities/menu.hpp"
#include "shell/facilities/path.hpp"
#include "shell/facilities/resource_table.hpp"
#include "shell/facilities/window.hpp"

namespace {

namespace po = wsh::path_ops;
using wsh::Bytes;
using wsh::Json;
using wsh::MenuNode;

// A fresh directory below the temporary one, removed with everything in it.
class ScratchDir {
public:
    // g_dir_make_tmp() gives null on failure, which becomes an empty path; tests check path() for
    // that before writing anything. The returned string belongs to GLib's allocator, hence
    // g_free().
    ScratchDir() {
        gchar* made = g_dir_make_tmp("facilities-XXXXXX", nullptr);
        path_ = made ? made : "";
        g_free(made);
    }
    ~ScratchDir() {
        // The empty path of a failed creation is skipped; otherwise the whole tree goes, including
        // pipes and links that a test made. remove_all() deletes a link itself and not what it
        // points to.
        if (!path_.empty()) std::filesystem::remove_all(path_);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const char* name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void write_file(const std::string& path, const Bytes& bytes) {
    // The stream is a temporary, so it is flushed and closed at the end of the statement and the
    // file can be opened by the next line.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Only normalize() tidies a path. dirname() and basename() cut the text as given, so "a/./b/../c"
// has the directory "a/./b/..", and "//a//b" has "//a".
TEST(ShellFacilitiesPath, TextOperations) {
    struct Case {
        const char* path;
        const char* normalized;
        const char* dir;
        const char* base;
        const char* ext;
        bool absolute;
    };
    // A ".." at the root goes nowhere ("/../x" is "/x"), but at the start of a relative path it
    // has to stay. An extension comes without its dot, and a name that merely starts with a dot
    // has none. The empty path normalizes to ".".
    const Case cases[] = {
        {"/a/b/c.txt", "/a/b/c.txt", "/a/b", "c.txt", "txt", true},
        {"a/./b/../c", "a/c", "a/./b/..", "c", "", false},
        {"../../x", "../../x", "../..", "x", "", false},
        {"/../x", "/x", "/..", "x", "", true},
        {"a/b/", "a/b", "a", "b", "", false},
        {"/", "/", "/", "", "", true},
        {"", ".", ".", "", "", false},
        {"file", "file", ".", "file", "", false},
        {".bashrc", ".bashrc", ".", ".bashrc", "", false},
        {"a.tar.gz", "a.tar.gz", ".", "a.tar.gz", "gz", false},
        {"//a//b", "/a/b", "//a", "b", "", true},
        {"a/..", ".", "a", "..", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(po::normalize(c.path), c.normalized) << c.path;
        EXPECT_EQ(po::dirname(c.path), c.dir) << c.path;
        EXPECT_EQ(po::basename(c.path), c.base) << c.path;
        EXPECT_EQ(po::extname(c.path), c.ext) << c.path;
        EXPECT_EQ(po::is_absolute(c.path), c.absolute) << c.path;
    }
    // The suffix goes only when something is left of the name.
    EXPECT_EQ(po::basename("/x/b.tar.gz", ".gz"), "b.tar");
    // Removing the suffix here would leave an empty name, so it stays.
    EXPECT_EQ(po::basename("/x/.gz", ".gz"), ".gz");
    EXPECT_EQ(po::basename("/x/b.gz", ".zip"), "b.gz");
}

// join() glues all pieces together and normalizes the result, while resolve() starts again at an
// absolute piece and otherwise begins at the working directory given as its second argument.
TEST(ShellFacilitiesPath, JoinAndResolve) {
    using V = std::vector<std::string>;
    const std::pair<V, const char*> joins[] = {
        {{"/a", "b/", "../c"}, "/a/c"}, {{"a", "/b"}, "a/b"},  // joining never restarts at an absolute piece
        {{"", "a", ""}, "a"},           {{}, "."},
        {{"..", "..", "x"}, "../../x"},
    };
    for (const auto& [pieces, want] : joins) EXPECT_EQ(po::join(pieces), want);
    // "a/b" and "../c" below /work give /work/a/b/../c, hence /work/a/c. Going up too often stops
    // at the root, an empty piece changes nothing, and no pieces at all give the working
    // directory.
    const std::pair<V, const char*> resolves[] = {
        {{"a", "/b", "c"}, "/b/c"},  // resolving does
        {{"a/b", "../c"}, "/work/a/c"}, {{}, "/work"}, {{"/x", "../../.."}, "/"}, {{"/x", ""}, "/x"},
    };
    for (const auto& [pieces, want] : resolves) EXPECT_EQ(po::resolve(pieces, "/work"), want);
}

TEST(ShellFacilitiesPath, BaseDirectories) {
    // The first text is the identifier that becomes a directory below the user's data and config
    // directories. The second is the program's own path, whose directory is the "resource" base.
    const wsh::BaseDirectories bases{"org.example.app", "/opt/example/bin/program"};
    EXPECT_EQ(*bases.resolve("resource", ""), "/opt/example/bin");
    EXPECT_EQ(*bases.resolve("resource", "icons/./a.png"), "/opt/example/bin/icons/a.png");
    // Going up is fine as long as the normalized path stays below the base: "x/../db" is just
    // "db".
    EXPECT_EQ(*bases.resolve("app-data", "x/../db"),
              std::string(g_get_user_data_dir()) + "/org.example.app/db");
    EXPECT_EQ(*bases.resolve("app-config", ""), std::string(g_get_user_config_dir()) + "/org.example.app");
    EXPECT_EQ(*bases.resolve("home", ""), po::normalize(g_get_home_dir()));
    EXPECT_EQ(*bases.resolve("temp", "a"), po::join({g_get_tmp_dir(), "a"}));

    // "a/../../b" normalizes to "../b" and is refused although it starts with an ordinary name. An
    // absolute path gets its own message instead of being joined to the base.
    const std::pair<const char*, const char*> refused[] = {
        {"..", "path: the path leaves its base directory"},
        {"a/../../b", "path: the path leaves its base directory"},
        {"/etc/passwd", "path: the path under a base directory must be relative"},
    };
    for (const auto& [relative, error] : refused) EXPECT_EQ(bases.resolve("home", relative).error(), error);
    // ".." inside a name is not a step up.
    EXPECT_TRUE(bases.resolve("home", "..hidden").has_value());
    // Base names are matched with their case, so "Home" is not "home".
    EXPECT_EQ(bases.resolve("Home", "").error(), "path: unknown base directory Home");
    // Without an identifier or a program path only the bases that depend on them fail, each with
    // its own reason.
    const wsh::BaseDirectories nameless{"", ""};
    EXPECT_EQ(nameless.resolve("app-cache", "").error(), "path: the application has no identifier");
    EXPECT_EQ(nameless.resolve("resource", "").error(), "path: the program's directory is unknown");
    // Every documented name is known: it answers a directory or says the user has none.
    for (auto name : wsh::BaseDirectories::names()) {
        // Which directories exist depends on the user running the test, so both outcomes are
        // accepted; rfind() from position 0 is a test for the prefix.
        auto dir = bases.locate(name);
        if (dir)
            EXPECT_TRUE(po::is_absolute(*dir)) << name;
        else
            EXPECT_EQ(dir.error().rfind("path: this user has no ", 0), 0u) << name << ": " << dir.error();
    }
}

// Packs RGBA pixels into a PNG or JPEG for the decoder to read back. Input always has four bytes a
// pixel; without alpha the fourth is dropped, so 24 bytes become 18.
Bytes encode(const Bytes& rgba, int width, int height, bool alpha, const char* type) {
    const int channels = alpha ? 4 : 3;
    Bytes packed;
    for (std::size_t i = 0; i < rgba.size(); i += 4)
        for (int c = 0; c < channels; ++c) packed.push_back(rgba[i + c]);
    // The pixbuf only borrows the pixels and gets no function to free them, so packed has to
    // outlive it; it does, as the pixbuf is released before the return. Rows are stored without
    // padding, hence the stride of width * channels.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(packed.data(), GDK_COLORSPACE_RGB, alpha, 8, width, height,
                                                 width * channels, nullptr, nullptr);
    gchar* buffer = nullptr;
    gsize size = 0;
    // The buffer is allocated by the library and copied into out before it is freed. EXPECT is
    // used because a helper that returns a value cannot contain ASSERT.
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, nullptr, nullptr));
    Bytes out(buffer, buffer + size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return out;
}

TEST(ShellFacilitiesImage, DecodesPngAndJpeg) {
    // Six pixels in three columns and two rows. Some have an alpha of 0 or 10 with colour left in
    // them: PNG stores colours independently of alpha, so even the colour of an invisible pixel
    // must come back unchanged.
    const Bytes rgba{255, 0, 0, 255, 0, 255, 0, 10, 0, 0, 255, 0, 9, 8, 7, 255, 1, 2, 3, 200, 4, 5, 6, 0};
    auto png = wsh::image_ops::decode(encode(rgba, 3, 2, true, "png"));
    ASSERT_TRUE(png) << png.error();
    EXPECT_EQ(png->width, 3);
    EXPECT_EQ(png->height, 2);
    EXPECT_EQ(png->rgba, rgba);

    // Without an alpha channel every pixel comes out opaque.
    auto opaque = wsh::image_ops::decode(encode(rgba, 3, 2, false, "png"));
    ASSERT_TRUE(opaque);
    // Only the first colour byte and the alpha of each pixel are looked at, stepping four bytes at
    // a time.
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        EXPECT_EQ(opaque->rgba[i], rgba[i]);
        EXPECT_EQ(opaque->rgba[i + 3], 255);
    }

    // JPEG is lossy, so its colours cannot be compared exactly. Six pixels must still come out as
    // 24 bytes, which means that an alpha byte was added to each.
    auto jpeg = wsh::image_ops::decode(encode(rgba, 3, 2, false, "jpeg"));
    ASSERT_TRUE(jpeg) << jpeg.error();
    EXPECT_EQ(jpeg->width, 3);
    EXPECT_EQ(jpeg->rgba.size(), rgba.size());
}

// The checksum PNG puts behind each chunk. The tests need it so that a header with an altered size
// is still valid and is judged by that size.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xffffffffu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // Handles one bit per round. 0u - (crc & 1u) is all ones when the lowest bit is set and
        // zero otherwise, so the polynomial is mixed in only in the first case, without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void put_big_endian(Bytes& out, std::uint32_t value, int bytes) {
    // Starts at the highest byte: 20000 is 0x4e20, so two bytes give 0x4e, 0x20 and four give 0,
    // 0, 0x4e, 0x20. A value wider than the requested bytes loses its upper part.
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// A PNG that is nothing but its signature and a header chunk declaring the size.
Bytes png_header(std::uint32_t width, std::uint32_t height) {
    // Eight signature bytes, the chunk length 13 and the chunk type. The width therefore starts at
    // offset 16 and the height at 20.
    Bytes out{0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    put_big_endian(out, width, 4);
    put_big_endian(out, height, 4);
    out.insert(out.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA
    // The checksum covers type and data, 4 + 13 = 17 bytes from offset 12, and leaves out the
    // signature and the length field. It is computed after the size has been written and lands at
    // offset 29.
    put_big_endian(out, crc32(out.data() + 12, 17), 4);
    return out;
}

// A JPEG start: an APP0 segment, fill bytes, then a baseline frame header declaring the size.
Bytes jpeg_header(std::uint16_t width, std::uint16_t height) {
    // These first 20 bytes are the start marker and a complete APP0 segment. Other tests cut at
    // offset 20 to get at the frame header alone.
    Bytes out{0xff, 0xd8, 0xff, 0xe0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    // Two fill bytes stand before the marker 0xff 0xc0, and a walk over the segments has to skip
    // them. The segment length 17 counts its own two bytes, the precision, both sides, the
    // component count and three bytes for each of three components.
    out.insert(out.end(), {0xff, 0xff, 0xff, 0xc0, 0, 17, 8});
    // A JPEG frame stores the height before the width, the reverse of PNG.
    put_big_endian(out, height, 2);
    put_big_endian(out, width, 2);
    out.insert(out.end(), {3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1});
    return out;
}

TEST(ShellFacilitiesImage, RefusesWhatIsNotAnImage) {
    Bytes png = encode(Bytes(16, 7), 2, 2, true, "png");
    // Half of a valid file: the signature is right, so the format is recognized and the failure
    // comes from decoding.
    const Bytes truncated(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2));
    // A valid header that claims a picture far beyond the limit.
    Bytes huge = png;
    // Overwrites the four big-endian width bytes: 0x00010000 is 65536.
    huge[16] = 0x00, huge[17] = 0x01, huge[18] = 0x00, huge[19] = 0x00;  // width 65536
    const std::uint32_t crc = crc32(huge.data() + 12, 17);               // the header chunk's type and data
    // Without a fresh checksum at offsets 29 to 32 the header would be damaged, and the refusal
    // would no longer be about the size.
    for (int i = 0; i < 4; ++i) huge[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    const Bytes gif{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0};
    // The format is told from the first bytes, so empty input gets the same answer as a GIF. Six
    // bytes are enough to be taken for a JPEG, which then cannot be decoded.
    const std::pair<Bytes, const char*> cases[] = {
        {gif, "image: only PNG and JPEG images are supported"},
        {{}, "image: only PNG and JPEG images are supported"},
        {truncated, "image: the png data cannot be decoded"},
        {{0xff, 0xd8, 0xff, 0xe0, 0, 0}, "image: the jpeg data cannot be decoded"},
    };
    for (const auto& [bytes, error] : cases) EXPECT_EQ(wsh::image_ops::decode(bytes).error(), error);
    EXPECT_EQ(wsh::image_ops::decode(huge).error(), "image: the image is too large");
}

// The decoders allocate a whole picture as soon as they have read its size, so a few bytes that
// declare a huge one must be refused from the header alone (these carry no pixel data at all).
TEST(ShellFacilitiesImage, RefusesADeclaredHugeSizeFromTheHeader) {
    constexpr const char* kTooLarge = "image: the image is too large";
    // A scan segment with no frame header before it, so no size is ever declared.
    Bytes scan_first{0xff, 0xd8, 0xff, 0xda, 0, 8, 1, 1, 0, 0, 0x3f, 0};
    Bytes short_frame = jpeg_header(10, 10);
    // 41 bytes minus 14 leaves 27: the 20 bytes of the start and 7 of the frame header. The data
    // end right before the height, so a reader must check the remaining length before it takes the
    // size.
    short_frame.resize(short_frame.size() - 14);
    // A stuffed 0xFF 0x00 right after the start: the decoder skips it, so a walk that took it
    // for a segment would land on a small frame hidden inside APP1 instead of the real one.
    Bytes stuffed{0xff, 0xd8, 0xff, 0x00, 0xff, 0xe1, 0xff, 0xff};
    // The APP1 length field at offset 6 says 0xffff and counts itself, so the segment ends at 6 +
    // 65535 = 65541, which is where the real frame is added.
    stuffed.resize(6 + 0xffff, 0);
    const Bytes hidden = jpeg_header(2, 2);
    // Taking 0xff 0x00 for a segment would read the next two bytes, 0xff 0xe1, as its length of
    // 65505 and continue at 4 + 65505 = 65509. The small header starts with two fill bytes at
    // 65507, so its marker sits exactly there and would report 2 by 2.
    std::copy(hidden.begin() + 20, hidden.end(), stuffed.begin() + 65507);
    const Bytes real = jpeg_header(20000, 20000);
    // Leaves out the first 20 bytes, since the data already have a start marker; this is the frame
    // that must decide.
    stuffed.insert(stuffed.end(), real.begin() + 20, real.end());
    // Sides and area are limited separately: 16385 by 1 is few pixels but too long, while 4097 by
    // 4096 is 16,781,312 pixels with both sides well below that length. The width 0xffffffff would
    // turn negative in a signed 32-bit number, so it has to be judged before any such conversion.
    const std::pair<Bytes, const char*> cases[] = {
        {stuffed, kTooLarge},
        {png_header(20000, 20000), kTooLarge},
        {png_header(65535, 65535), kTooLarge},
        {png_header(0xffffffffu, 1), kTooLarge},
        {png_header(16385, 1), kTooLarge},    // one side too long
        {png_header(4097, 4096), kTooLarge},  // too many pixels in all
        {jpeg_header(65535, 65535), kTooLarge},
        {jpeg_header(20000, 20000), kTooLarge},
        {jpeg_header(16385, 2), kTooLarge},
        // Within the limits, such stubs are simply undecodable.
        {png_header(0, 5), "image: the png data cannot be decoded"},
        {png_header(2, 2), "image: the png data cannot be decoded"},
        {jpeg_header(2, 2), "image: the jpeg data cannot be decoded"},
        {jpeg_header(5, 0), "image: the jpeg data cannot be decoded"},
        {scan_first, "image: the jpeg data cannot be decoded"},
        {short_frame, "image: the jpeg data cannot be decoded"},
    };
    for (const auto& [bytes, error] : cases)
        EXPECT_EQ(wsh::image_ops::decode(bytes).error(), error) << bytes.size() << " bytes";
}

// Only a regular file is read (links are followed), and never more of it than the limit: a pipe
// would block the UI thread, a device like /dev/zero would never end.
TEST(ShellFacilitiesImage, FromPathReadsOnlyRegularFiles) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    const Bytes png = encode(Bytes(16, 9), 2, 2, true, "png");
    write_file(dir / "p.png", png);
    ASSERT_EQ(symlink((dir / "p.png").c_str(), (dir / "link.png").c_str()), 0);
    // A link to a file that does not exist. Links are followed, so this counts as unreadable and
    // not as an irregular file.
    ASSERT_EQ(symlink((dir / "none.png").c_str(), (dir / "dangling.png").c_str()), 0);
    // Nobody writes to this pipe, so opening it for reading in the usual way would wait without
    // end.
    ASSERT_EQ(mkfifo((dir / "fifo.png").c_str(), 0600), 0);
    // Sparse: just past the limit, and a PNG by its first bytes.
    write_file(dir / "big.png", Bytes(png.begin(), png.begin() + 8));
    // truncate() also extends: the eight signature bytes are followed by a hole up to one byte
    // more than the limit, so the file is oversized without using that much disk space.
    ASSERT_EQ(truncate((dir / "big.png").c_str(), static_cast<off_t>(wsh::image_ops::kMaxEncoded + 1)), 0);

    const auto not_regular = [](const std::string& path) {
        return "image: " + path + " is not a regular file";
    };
    // The last path has a NUL after the name of a valid image. A C call would stop there and open
    // p.png, so the loader must refuse the full text, which it also repeats in its message.
    const std::pair<std::string, std::string> refused[] = {
        {dir / "fifo.png", not_regular(dir / "fifo.png")},
        {"/dev/zero", not_regular("/dev/zero")},
        {dir.path(), not_regular(dir.path())},
        {dir / "none.png", "image: cannot read " + (dir / "none.png")},
        {dir / "dangling.png", "image: cannot read " + (dir / "dangling.png")},
        {dir / "big.png", "image: the image data is too large"},
        {std::string(dir / "p.png") + std::string(1, '\0') + "x",
         "image: cannot read " + (dir / "p.png") + std::string(1, '\0') + "x"},
    };
    for (const auto& [path, error] : refused) {
        // Loading runs on another thread so that a reader that blocks fails the test instead of
        // hanging it. The path is copied under its own name, since a structured binding cannot be
        // captured directly before C++20.
        auto loading =
            std::async(std::launch::async, [path = path] { return wsh::image_ops::load_file(path); });
        if (loading.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << path << " blocked the reader";
            // Let a reader stuck on the pipe go.
            const int writer = open((dir / "fifo.png").c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) close(writer);
        }
        EXPECT_EQ(loading.get().error(), error) << path;
    }
    // The link leads to the same regular file and has to load the same pixels as the direct path.
    for (const char* name : {"p.png", "link.png"}) {
        auto loaded = wsh::image_ops::load_file(dir / name);
        ASSERT_TRUE(loaded) << name << ": " << loaded.error();
        EXPECT_EQ(loaded->rgba, Bytes(16, 9)) << name;
    }
}

TEST(ShellFacilitiesImage, RawPixels) {
    // The byte count must be exactly width * height * 4. In the row with -2 by -2 the product is
    // 16 and matches, so the signs have to be checked on their own. The last row has the right
    // count too and fails because its side is too long.
    const std::tuple<std::size_t, std::int64_t, std::int64_t, bool> cases[] = {
        {4, 1, 1, true},
        {8, 2, 1, true},
        {7, 2, 1, false},
        {0, 0, 0, false},
        {16, -2, -2, false},
        {4, 1, 0, false},
        {4 * 20000, 20000, 1, false},
    };
    for (const auto& [size, width, height, fine] : cases)
        EXPECT_EQ(wsh::image_ops::from_rgba(Bytes(size, 1), width, height).has_value(), fine)
            << width << "x" << height;
}

// A lookup needs three things to agree: the page's label, the id and the kind of object. A
// mismatch in any of them gives null, just like an id that was closed.
TEST(ShellFacilitiesResources, BelongToTheirPage) {
    wsh::ResourceTable table;
    auto image = std::make_shared<wsh::ImageData>();
    const auto a = *table.add("main", image);
    const auto b = *table.add("main", std::make_shared<MenuNode>());
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(table.get<wsh::ImageData>("main", a), image);
    EXPECT_EQ(table.get<wsh::ImageData>("other", a), nullptr);  // another page's
    EXPECT_EQ(table.get<MenuNode>("main", a), nullptr);         // another kind
    // Another page cannot close the object, and a second close by the owner reports that nothing
    // was left.
    EXPECT_FALSE(table.close("other", a));
    EXPECT_TRUE(table.close("main", a));
    EXPECT_FALSE(table.close("main", a));
    // Ids are never handed out twice, so a stale id cannot reach a newer object.
    const auto c = *table.add("main", image);
    // The slot of the closed object is not reused: the new id lies above the highest one so far.
    EXPECT_GT(c, b);
    // A page that goes away takes its objects along, and only its own.
    const auto kept = *table.add("private-x", image);
    table.forget("main");
    EXPECT_EQ(table.get<MenuNode>("main", b), nullptr);
    EXPECT_EQ(table.get<wsh::ImageData>("main", c), nullptr);
    EXPECT_EQ(table.get<wsh::ImageData>("private-x", kept), image);
    // size() counts the objects of all pages, so just the one held by the other page remains.
    EXPECT_EQ(table.size(), 1u);
}

// Stands for an image of a given size without holding its pixels.
struct Weighing : wsh::Resource {
    // The table adds up weight() and not real memory, so hundreds of MiB can be claimed here
    // without allocating them.
    explicit Weighing(std::size_t bytes) : bytes(bytes) {}
    std::size_t weight() const override { return bytes; }
    std::size_t bytes;
};

TEST(ShellFacilitiesResources, ImagePixelsPerPageAreCapped) {
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    constexpr const char* kFull = "resources: a page may hold at most 512 MiB of image pixels";
    wsh::ResourceTable table;
    // 300 and 212 MiB make exactly 512, which is still allowed; one byte more is refused.
    const auto first = table.add("main", std::make_shared<Weighing>(300 * kMiB));
    ASSERT_TRUE(first);
    ASSERT_TRUE(table.add("main", std::make_shared<Weighing>(212 * kMiB)));  // exactly the limit
    EXPECT_EQ(table.add("main", std::make_shared<Weighing>(1)).error(), kFull);
    EXPECT_TRUE(table.add("main", std::make_shared<MenuNode>()));             // weighs nothing
    EXPECT_TRUE(table.add("other", std::make_shared<Weighing>(512 * kMiB)));  // a page of its own
    // The largest size_t tests the sum for overflow: added to 512 MiB it would wrap to one byte
    // less than 512 MiB and seem to fit.
    EXPECT_EQ(table.add("main", std::make_shared<Weighing>(std::size_t(-1))).error(), kFull);
    // What is let go counts no more.
    ASSERT_TRUE(table.close("main", *first));
    // Closing the first object left 212 MiB in use, so 300 fit again. After forget() the page
    // starts from zero and may take the whole 512 at once.
    EXPECT_TRUE(table.add("main", std::make_shared<Weighing>(300 * kMiB)));
    table.forget("main");
    EXPECT_TRUE(table.add("main", std::make_shared<Weighing>(512 * kMiB)));
}

// Builds an entry directly, without the menu command or a resource table, which is why describe()
// reports the resource id 0 for it.
std::shared_ptr<MenuNode> node(MenuNode::Kind kind, std::string id) {
    auto n = std::make_shared<MenuNode>();
    n->kind = kind;
    n->id = std::move(id);
    return n;
}

// Goes through the rules of the menu tree in one sequence. The steps build on each other: deep is
// put into sub first, is refused elsewhere while it is there, and may move only after it has been
// taken out.
TEST(ShellFacilitiesMenu, Model) {
    using K = MenuNode::Kind;
    auto menu = node(K::Menu, "top");
    auto sub = node(K::Submenu, "sub");
    auto deep = node(K::Check, "deep");
    auto item = node(K::Item, "item");
    ASSERT_TRUE(wsh::menu_ops::insert(*sub, {deep}, 0));
    ASSERT_TRUE(wsh::menu_ops::insert(*menu, {item, sub}, 99));  // clamped to the end
    auto first = node(K::Separator, "sep");
    // Position 0 puts the separator in front of the two entries already there.
    ASSERT_TRUE(wsh::menu_ops::insert(*menu, {first}, 0));
    std::vector<std::string> order;
    for (const auto& i : menu->items) order.push_back(i->id);
    EXPECT_EQ(order, (std::vector<std::string>{"sep", "item", "sub"}));
    // The search goes down into submenus, since deep is inside sub, but the menu it starts from is
    // not one of the results.
    EXPECT_EQ(wsh::menu_ops::find(*menu, "deep"), deep);
    EXPECT_EQ(wsh::menu_ops::find(*menu, "top"), nullptr);

    // Each row breaks one rule, and the order of the checks shows: deep is already in a submenu,
    // yet what is reported for it is that a plain item holds nothing.
    const std::tuple<std::shared_ptr<MenuNode>, std::shared_ptr<MenuNode>, const char*> refused[] = {
        {item, deep, "menu: only a menu or a submenu holds items"},
        {sub, node(K::Menu, "m"), "menu: a menu cannot be an item of another"},
        {sub, sub, "menu: a submenu cannot contain itself"},
        {sub, nullptr, "menu: no such item"},
    };
    for (const auto& [target, child, error] : refused)
        EXPECT_EQ(wsh::menu_ops::insert(*target, {child}, 0).error(), error);
    // A submenu inside another cannot take in the one that holds it, however far up.
    auto outer = node(K::Submenu, "outer");
    auto middle = node(K::Submenu, "middle");
    auto inner = node(K::Submenu, "inner");
    ASSERT_TRUE(wsh::menu_ops::insert(*middle, {inner}, 0));
    ASSERT_TRUE(wsh::menu_ops::insert(*outer, {middle}, 0));
    // outer is in no menu itself, so the rule about one parent does not catch this. The check has
    // to follow the parents from inner through middle up to outer.
    EXPECT_EQ(wsh::menu_ops::insert(*inner, {outer}, 0).error(), "menu: a submenu cannot contain itself");
    // An entry is in one menu at a time; taken out, it may go elsewhere.
    EXPECT_EQ(wsh::menu_ops::insert(*outer, {deep}, 0).error(), "menu: the item is in a menu already");
    // Removing hands back the entry, and an empty menu gives null instead of failing.
    EXPECT_EQ(wsh::menu_ops::remove_at(*sub, 0), deep);
    EXPECT_EQ(wsh::menu_ops::remove_at(*sub, 0), nullptr);
    EXPECT_TRUE(wsh::menu_ops::insert(*outer, {deep}, 0));
    // Entries outlive the menu they were in when a page still holds them, and are free again.
    auto kept = node(K::Item, "kept");
    {
        auto gone = node(K::Submenu, "gone");
        ASSERT_TRUE(wsh::menu_ops::insert(*gone, {kept}, 0));
    }
    // A child refers back to its parent, so a menu that goes away has to clear that reference in
    // entries which others still hold. Otherwise kept would point to a destroyed menu and count as
    // taken.
    EXPECT_EQ(kept->parent, nullptr);
    EXPECT_TRUE(wsh::menu_ops::insert(*outer, {kept}, 0));

    deep->text = "Deep";
    deep->checked = true;
    // An accelerator that was not set appears as null, but keys a kind does not have are left out:
    // the separator shows only its id, kind and resource id.
    EXPECT_EQ(wsh::menu_ops::describe(*deep), (wsh::Json{{"accelerator", nullptr},
                                                         {"checked", true},
                                                         {"enabled", true},
                                                         {"id", "deep"},
                                                         {"kind", "Check"},
                                                         {"rid", 0},
                                                         {"text", "Deep"}}));
    EXPECT_EQ(wsh::menu_ops::describe(*first), (wsh::Json{{"id", "sep"}, {"kind", "Separator"}, {"rid", 0}}));
}

// parse_accelerator() accepts modifiers in any order and letter case and writes them in a fixed
// one: Control, Shift, Alt, Super. CmdOrCtrl stands for Control, while Cmd alone is Super.
TEST(ShellFacilitiesMenu, Accelerators) {
    // The part after the last separating '+' is the key, so "Ctrl++" means the plus key while
    // "Ctrl+" has none. Letters become lower case even beyond ASCII, and function keys run from F1
    // to F24. An unknown modifier, several letters, a control character or invalid UTF-8 make the
    // whole text invalid.
    const std::pair<const char*, const char*> cases[] = {
        {"Ctrl+S", "<Control>s"},
        {"CmdOrCtrl+Shift+Z", "<Control><Shift>z"},
        {"shift+ctrl+alt+super+x", "<Control><Shift><Alt><Super>x"},
        {"Option+Cmd+q", "<Alt><Super>q"},
        {"Alt+F4", "<Alt>F4"},
        {"f5", "F5"},
        {"Shift+F24", "<Shift>F24"},
        {"Ctrl++", "<Control>plus"},
        {"Ctrl+Plus", "<Control>plus"},
        {"Ctrl+-", "<Control>minus"},
        {"Ctrl+minus", "<Control>minus"},
        {"Ctrl+=", "<Control>equal"},
        {"Ctrl+,", "<Control>comma"},
        {"Ctrl+/", "<Control>slash"},
        {"Ctrl+[", "<Control>bracketleft"},
        {"Ctrl+é", "<Control>eacute"},
        {"Ctrl+É", "<Control>eacute"},
        {"Ctrl+1", "<Control>1"},
        {"Ctrl+☺", "<Control>U+263A"},  // a character GDK has no key name for
        {"Super+Enter", "<Super>Return"},
        {"Space", "space"},
        {"Delete", "Delete"},
        {"Del", "Delete"},
        {"Ctrl+Backspace", "<Control>BackSpace"},
        {"Ctrl+BackSpace", "<Control>BackSpace"},
        {"PageUp", "Page_Up"},
        {"Page_Up", "Page_Up"},
        {"pagedown", "Page_Down"},
        {"Home", "Home"},
        {"END", "End"},
        {"Insert", "Insert"},
        {"Esc", "Escape"},
        {"escape", "Escape"},
        {"Shift+Tab", "<Shift>Tab"},
        {"Alt+Up", "<Alt>Up"},
        {"down", "Down"},
        {"Left", "Left"},
        {"Right", "Right"},
        {"KP_Add", "KP_Add"},  // other keys as GDK names them
        {"Ctrl+", nullptr},
        {"Hyper+S", nullptr},
        {"Ctrl+Nope", nullptr},
        {"Ctrl+ab", nullptr},
        {"F25", nullptr},
        {"F0", nullptr},
        {"Ctrl+\t", nullptr},
        {"Ctrl+\xff", nullptr},
        {"VoidSymbol", nullptr},
        {"", nullptr},
    };
    for (const auto& [given, want] : cases) {
        auto got = wsh::menu_ops::parse_accelerator(given);
        // The ternaries compare the GTK form or the error text, whichever came back, so an
        // unexpected outcome prints as readable text and no empty result is dereferenced.
        if (want)
            EXPECT_EQ(got ? got->gtk : got.error(), want) << given;
        else
            EXPECT_EQ(got ? got->gtk : got.error(), std::string("menu: invalid accelerator ") + given);
    }
    // A NUL inside a key name must not cut it short to a key that exists.
    for (const std::string& given : {std::string("Ctrl+a\0b", 8), std::string("Ctrl+KP_Add\0junk", 16)})
        EXPECT_FALSE(wsh::menu_ops::parse_accelerator(given)) << given.size() << " bytes";
    // What the menu entry shows.
    auto chord = wsh::menu_ops::parse_accelerator("Ctrl+Shift+S");
    ASSERT_TRUE(chord);
    // The key is stored as the lower-case s although "S" was given; Shift appears only among the
    // modifiers.
    EXPECT_EQ(chord->key, static_cast<unsigned>(GDK_KEY_s));
    EXPECT_EQ(chord->mods, static_cast<unsigned>(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
}

TEST(ShellFacilitiesMenu, PopupPoints) {
    using Point = std::optional<std::pair<int, int>>;
    // Fractions are cut towards zero, so 1.9 becomes 1 and -2.5 becomes -2. Both coordinates must
    // be there and be numbers, and an array is not taken for a point.
    const std::pair<Json, Point> cases[] = {
        {{{"x", 40}, {"y", 41}}, std::pair{40, 41}},
        {{{"x", 1.9}, {"y", -2.5}}, std::pair{1, -2}},
        // Far beyond any screen: clamped, never cast as it is.
        {{{"x", 1e300}, {"y", -1e300}}, std::pair{100000, -100000}},
        {{{"x", 1}}, std::nullopt},
        {{{"x", "1"}, {"y", 2}}, std::nullopt},
        {Json::array({1, 2}), std::nullopt},
    };
    for (const auto& [at, want] : cases) EXPECT_EQ(wsh::menu_ops::popup_point(at), want) << at.dump();
}

// An empty path and a null pointer both mean that there is no bundle, which the page sees as JSON
// null. Only the ending decides; the file need not exist.
TEST(ShellFacilitiesApp, BundleTypeAndVersion) {
    EXPECT_EQ(wsh::bundle_type_of("/home/u/x.AppImage"), "appimage");
    EXPECT_TRUE(wsh::bundle_type_of("").is_null());
    EXPECT_TRUE(wsh::bundle_type_of(nullptr).is_null());
    EXPECT_FALSE(wsh::kShellVersion.empty());
}

TEST(ShellFacilitiesTheme, Rules) {
    // Values 1 and 2 name a theme. 0 and the unknown 3 give no answer, so that the caller can ask
    // elsewhere.
    const std::pair<std::uint32_t, const char*> schemes[] = {
        {0, nullptr}, {1, "dark"}, {2, "light"}, {3, nullptr}};
    for (const auto& [value, want] : schemes) {
        // Wrapped into a plain word so that "no answer" can be compared with == and shown on
        // failure.
        auto got = wsh::theme_ops::from_color_scheme(value);
        EXPECT_EQ(got.value_or("none"), want ? want : "none") << value;
    }
    // The GTK_THEME variable, when set, decides what GTK draws; the settings only without it.
    const std::tuple<const char*, bool, const char*, const char*> gtk[] = {
        {nullptr, false, "Adwaita", "light"},
        {nullptr, true, "Adwaita", "dark"},
        {nullptr, false, "Adwaita-dark", "dark"},
        {nullptr, false, "Darkroom", "light"},
        {nullptr, false, "", "light"},
        {"", true, "Adwaita", "dark"},
        {"Adwaita:dark", false, "Adwaita", "dark"},
        {"Yaru:DARK", false, "Yaru", "dark"},
        {"Adwaita-dark", false, "Adwaita", "dark"},
        {"Adwaita", true, "Adwaita-dark", "light"},
        {"Adwaita:light", true, "Adwaita", "light"},
        {"Darkroom", false, "", "light"},
    };
    for (const auto& [variable, prefer, name, want] : gtk)
        EXPECT_EQ(wsh::theme_ops::from_gtk(variable, prefer, name), want)
            << (variable ? variable : "(unset)") << " " << prefer << " " << name;
}

// A stand-in desktop portal on a private session bus.
enum class Portal { One, Two, Zero, ReadOnly, WrongType, Silent };
// Selects how portal_method() answers. It is set before each question, while the handler is
// registered just once.
Portal g_portal = Portal::One;
// Calls left unanswered on purpose. GDBus hands the invocation to the handler, which must answer
// it at some time to release it, so they are kept for the end of the test.
std::vector<GDBusMethodInvocation*> g_silent;

void portal_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                   GVariant* args, GDBusMethodInvocation* invocation, gpointer) {
    const gchar* ns = nullptr;
    const gchar* key = nullptr;
    // The '&' in the format borrows the strings from args, so they need not be freed and are valid
    // only as long as args is.
    g_variant_get(args, "(&s&s)", &ns, &key);
    EXPECT_STREQ(ns, "org.freedesktop.appearance");
    EXPECT_STREQ(key, "color-scheme");
    const bool read_one = g_strcmp0(method, "ReadOne") == 0;
    if (g_portal == Portal::Silent) {
        g_silent.push_back(invocation);
        return;
    }
    // Imitates a portal that does not know ReadOne. The question must then be repeated with Read,
    // which answers 1, so "dark" is expected in this mode.
    if (g_portal == Portal::ReadOnly && read_one) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                   "no");
        return;
    }
    // WrongType sends a string where a number belongs; its content "dark" must not be taken for an
    // answer. The remaining modes send 1, 2 or, for Zero, 0.
    GVariant* value = g_portal == Portal::WrongType
                          ? g_variant_new_string("dark")
                          : g_variant_new_uint32(g_portal == Portal::One        ? 1
                                                 : g_portal == Portal::Two      ? 2
                                                 : g_portal == Portal::ReadOnly ? 1
                                                                                : 0);
    // "Read" answers the value wrapped once more.
    if (!read_one) value = g_variant_new_variant(value);
    // The new value is still floating, and the tuple takes it over, so nothing has to be released
    // here.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
}

std::optional<std::string> ask(GDBusConnection* bus) {
    // Two levels: the outer one says whether the callback has run, the inner one is its answer.
    // With one level alone, "no theme" could not be told from "still waiting" and the loop would
    // not end.
    std::optional<std::optional<std::string>> answer;
    wsh::theme_ops::ask_portal(bus, [&](std::optional<std::string> theme) { answer = theme; });
    while (!answer) g_main_context_iteration(nullptr, TRUE);
    return *answer;
}

TEST(ShellFacilitiesTheme, AsksThePortal) {
    GTestDBus* test_bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(test_bus);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(test_bus),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);

    EXPECT_EQ(ask(bus), std::nullopt) << "no portal on the bus";
    // A null connection still has to reach the callback, since ask() waits for it.
    EXPECT_EQ(ask(nullptr), std::nullopt) << "no bus at all";

    // Describes both methods to GDBus, which uses this to check the argument types of incoming
    // calls before the handler sees them.
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.portal.Settings'>"
        "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='v' direction='out'/></method>"
        "<method name='ReadOne'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='v' direction='out'/></method></interface></node>",
        nullptr);
    const GDBusInterfaceVTable vtable{portal_method, nullptr, nullptr, {}};
    // The object is registered before the name is requested, so nobody can find the portal's name
    // without something behind it.
    ASSERT_GT(g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", info->interfaces[0],
                                                &vtable, nullptr, nullptr, nullptr),
              0u);
    GVariant* owned = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    // Shows only that the bus answered the request; the number in the reply is not examined.
    ASSERT_NE(owned, nullptr);
    g_variant_unref(owned);

    // Silent comes last and gives no reply at all, so its result depends on ask_portal() giving up
    // on its own: ask() has no time limit.
    const std::pair<Portal, std::optional<std::string>> cases[] = {
        {Portal::One, "dark"},
        {Portal::Two, "light"},
        {Portal::Zero, std::nullopt},
        {Portal::ReadOnly, "dark"},
        {Portal::WrongType, std::nullopt},
        {Portal::Silent, std::nullopt},
    };
    for (const auto& [mode, want] : cases) {
        g_portal = mode;
        EXPECT_EQ(ask(bus), want) << static_cast<int>(mode);
    }
    // Answers the calls nobody waits for any more while the connection is still open. Each return
    // consumes its invocation, so the list is cleared without further releases.
    for (auto* invocation : g_silent)
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "late");
    g_silent.clear();

    g_dbus_node_info_unref(info);
    // The connection is closed and released before the bus goes down, so it does not outlive the
    // daemon it talks to.
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    g_test_dbus_down(test_bus);
    g_object_unref(test_bus);
}

// Calls as a page makes them, handed to the layer's own facilities. The stand-in window is
// enough: none of the commands below needs the native one.
class FacilityCalls : public ::testing::Test {
protected:
    struct Answer {
        bool ok = false;
        std::string body;  // compact JSON, or the error text
    };

    // Runs a command through the same handle() that page calls use and waits until the reply has
    // been given. The label says which page is calling, and this is what the limits per page are
    // tested with.
    Answer call(std::string_view facility, std::string_view command, wsh::Payload args,
                const std::string& label = "main") {
        // Shared with the reply function, which keeps its own reference: an answer that comes
        // after the time-out is still written to live memory and not to a finished stack frame.
        auto got = std::make_shared<std::optional<Answer>>();
        wsh::Invoke invoke{"plugin:" + std::string(facility) + "|" + std::string(command),
                           std::move(args),
                           std::make_shared<core_fakes::RecordingWindow>(label),
                           &app_,
                           wsh::Reply([got](bool ok, std::string body) {
                               *got = Answer{ok, std::move(body)};
                           }),
                           "",
                           0};
        app_.facility(facility)->handle(command, invoke);
        // Most answer at once; the theme answers from the main loop. The time-out is a safety limit.
        bool late = false;
        // Besides setting the flag, the timer wakes the blocking iteration below, which might
        // otherwise sleep forever when no answer comes. The comma expression sets the flag and
        // returns G_SOURCE_REMOVE.
        const guint limit = g_timeout_add_seconds(
            30, [](gpointer flag) -> gboolean { return *static_cast<bool*>(flag) = true, G_SOURCE_REMOVE; },
            &late);
        while (!*got && !late) g_main_context_iteration(nullptr, TRUE);
        // A timer that has not fired must go, since it points to the local flag. One that has
        // fired removed itself already, and its id is no longer valid.
        if (!late) g_source_remove(limit);
        return got->value_or(Answer{false, "(no answer)"});
    }

    // For calls that must succeed. A failure is recorded with the facility's message and gives
    // JSON null, because a function that returns a value cannot use ASSERT.
    Json ok(std::string_view facility, std::string_view command, Json args,
            const std::string& label = "main") {
        const Answer answer = call(facility, command, wsh::Payload{std::move(args)}, label);
        EXPECT_TRUE(answer.ok) << facility << "|" << command << ": " << answer.body;
        return answer.ok ? Json::parse(answer.body) : Json();
    }

    // The counterpart for refusals: it returns the error text, or the body of an answer that
    // should not have succeeded, so that the caller's comparison shows it.
    std::string error(std::string_view facility, std::string_view command, Json args,
                      const std::string& label = "main") {
        const Answer answer = call(facility, command, wsh::Payload{std::move(args)}, label);
        EXPECT_FALSE(answer.ok) << facility << "|" << command << " answered " << answer.body;
        return answer.body;
    }

    std::uint32_t menu_entry(Json args, const std::string& label = "main") {
        // Falls back to 0, which no table entry has, so tests can use it as a sign of failure.
        return ok("menu", "new", std::move(args), label).value("rid", 0u);
    }

    // gtest makes a new fixture for each test, so the resources, listeners and menus of one test
    // do not count towards the limits in another.
    wsh::detail::AppImpl app_{wsh::Context{}, nullptr, nullptr};
};

// Tells three refusals apart: a required key that is absent, a key whose value cannot be used, and
// a usable value that names nothing, which the facility answers in its own words.
TEST_F(FacilityCalls, KeysThatAreThereButUnusable) {
    // Real entries are needed so that the later rows get past the check of "rid" and fail at the
    // key they are about.
    const auto menu = menu_entry({{"kind", "Menu"}});
    const auto item = menu_entry({{"kind", "MenuItem"}});
    const auto missing = [](const char* command, const char* key) {
        return std::string("command ") + command + " missing required key " + key;
    };
    const auto invalid = [](const char* command, const char* key) {
        return std::string("command ") + command + " has an invalid value for key " + key;
    };
    struct Case {
        const char* facility;
        const char* command;
        Json args;
        std::string error;
    };
    // An id has to be a whole positive number in range: -1, 1.5, "1", 0 and 1e300 are all invalid,
    // as is 2^64 - 1, which would become an ordinary-looking id if its upper bits were dropped.
    // For a required key null is invalid, not missing. Arguments that are no object count as
    // having no keys. The width 9e18 still fits a signed 64-bit number, but multiplying it by four
    // would not.
    const Case cases[] = {
        {"image", "size", {{"rid", -1}}, invalid("plugin:image|size", "rid")},
        {"image", "size", {{"rid", 1.5}}, invalid("plugin:image|size", "rid")},
        {"image", "size", {{"rid", "1"}}, invalid("plugin:image|size", "rid")},
        {"image", "size", Json::parse(R"({"rid": 18446744073709551615})"),
         invalid("plugin:image|size", "rid")},
        {"image", "rgba", {{"rid", nullptr}}, invalid("plugin:image|rgba", "rid")},
        {"image", "size", Json::object(), missing("plugin:image|size", "rid")},
        {"image", "size", Json::array({1}), missing("plugin:image|size", "rid")},
        {"image", "size", {{"rid", 99999}}, "image: no image with resource id 99999"},
        {"image",
         "new",
         {{"rgba", {1, 2, 3, 4}}, {"width", 9e18}, {"height", 1}},
         invalid("plugin:image|new", "width")},
        {"image", "new", {{"rgba", {1, 2, 3, 4}}, {"width", 1}}, missing("plugin:image|new", "height")},
        {"image",
         "new",
         {{"rgba", {1, 2, 300}}, {"width", 1}, {"height", 1}},
         invalid("plugin:image|new", "rgba")},
        {"image", "from_path", {{"path", 5}}, invalid("plugin:image|from_path", "path")},
        {"image", "from_bytes", {{"bytes", true}}, invalid("plugin:image|from_bytes", "bytes")},
        {"resources", "close", {{"rid", 0}}, invalid("plugin:resources|close", "rid")},
        {"resources", "close", {{"rid", 1e300}}, invalid("plugin:resources|close", "rid")},
        {"resources", "close", Json::object(), missing("plugin:resources|close", "rid")},
        {"menu", "new", Json::object(), missing("plugin:menu|new", "kind")},
        {"menu", "new", {{"kind", 5}}, invalid("plugin:menu|new", "kind")},
        {"menu", "new", {{"kind", "MenuItem"}, {"text", 5}}, invalid("plugin:menu|new", "text")},
        {"menu",
         "new",
         {{"kind", "MenuItem"}, {"accelerator", false}},
         invalid("plugin:menu|new", "accelerator")},
        {"menu", "new", {{"kind", "Check"}, {"checked", "yes"}}, invalid("plugin:menu|new", "checked")},
        {"menu", "new", {{"kind", "Menu"}, {"items", "all"}}, invalid("plugin:menu|new", "items")},
        {"menu", "items", {{"rid", -1}}, invalid("plugin:menu|items", "rid")},
        {"menu", "append", {{"rid", menu}}, missing("plugin:menu|append", "items")},
        {"menu", "append", {{"rid", menu}, {"items", {item, -1}}}, invalid("plugin:menu|append", "items")},
        {"menu", "append", {{"rid", menu}, {"items", {99999}}}, "menu: no such item"},
        {"menu",
         "insert",
         {{"rid", menu}, {"items", item}, {"position", -1}},
         invalid("plugin:menu|insert", "position")},
        {"menu", "insert", {{"rid", menu}, {"items", item}}, missing("plugin:menu|insert", "position")},
        {"menu",
         "remove_at",
         {{"rid", menu}, {"position", 2.5}},
         invalid("plugin:menu|remove_at", "position")},
        {"menu", "remove", {{"rid", menu}, {"item", 0}}, invalid("plugin:menu|remove", "item")},
        {"menu", "remove", {{"rid", menu}, {"item", item}}, "menu: the item is not in this menu"},
        {"menu", "get", {{"rid", menu}, {"id", 7}}, invalid("plugin:menu|get", "id")},
        {"menu", "set_text", {{"rid", item}, {"text", nullptr}}, invalid("plugin:menu|set_text", "text")},
        {"menu", "set_enabled", {{"rid", item}}, missing("plugin:menu|set_enabled", "enabled")},
        {"menu",
         "set_accelerator",
         {{"rid", item}, {"accelerator", 1}},
         invalid("plugin:menu|set_accelerator", "accelerator")},
        {"menu", "popup", {{"rid", menu}, {"at", {{"x", 1}}}}, invalid("plugin:menu|popup", "at")},
        {"event", "listen", {{"event", 5}}, invalid("plugin:event|listen", "event")},
        {"event", "unlisten", {{"event", "x"}, {"eventId", -1}}, invalid("plugin:event|unlisten", "eventId")},
        {"event", "unlisten", {{"event", "x"}}, missing("plugin:event|unlisten", "eventId")},
        {"event",
         "emit_to",
         {{"event", "x"}, {"target", {{"name", "main"}}}},
         invalid("plugin:event|emit_to", "target")},
        {"app",
         "remove_listener",
         {{"event", "x"}, {"id", 0.5}},
         invalid("plugin:app|remove_listener", "id")},
        {"path", "join", {{"paths", "a"}}, invalid("plugin:path|join", "paths")},
        {"path", "basename", {{"path", "a.txt"}, {"ext", 3}}, invalid("plugin:path|basename", "ext")},
        {"window", "title", {{"label", 3}}, invalid("plugin:window|title", "label")},
        {"webview", "webview_size", {{"label", false}}, invalid("plugin:webview|webview_size", "label")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error(c.facility, c.command, c.args), c.error)
            << c.facility << "|" << c.command << " " << c.args.dump();
    // Optional keys that are null count as not given.
    EXPECT_TRUE(ok("path", "basename", {{"path", "a.txt"}, {"ext", nullptr}}) == "a.txt");
    // Even "items", which a MenuItem cannot hold, passes as null.
    EXPECT_TRUE(ok("menu", "new", {{"kind", "MenuItem"}, {"text", nullptr}, {"items", nullptr}}).is_object());
}

// Shared entries would let a page build menus whose every walk doubles with each level, and
// unbounded nesting would overflow the stack: menus stay trees of limited depth.
TEST_F(FacilityCalls, MenusAreShallowTrees) {
    // This one leaf ends up at the bottom of the whole chain, where a search from the top has to
    // find it again.
    const auto leaf = menu_entry({{"kind", "MenuItem"}, {"id", "leaf"}});
    // Both mentions are free entries when checked one by one, so the list has to be compared with
    // itself.
    EXPECT_EQ(error("menu", "new", {{"kind", "Submenu"}, {"items", {leaf, leaf}}}),
              "menu: the same item is given twice");
    const auto first = menu_entry({{"kind", "Submenu"}, {"items", {leaf}}});
    // "items" may also be a single id instead of a list.
    EXPECT_EQ(error("menu", "new", {{"kind", "Submenu"}, {"items", leaf}}),
              "menu: the item is in a menu already");
    const auto pair = menu_entry({{"kind", "Submenu"}, {"items", {first}}});
    EXPECT_EQ(error("menu", "new", {{"kind", "Submenu"}, {"items", {first}}}),
              "menu: the item is in a menu already");
    EXPECT_EQ(error("menu", "append", {{"rid", pair}, {"items", first}}),
              "menu: the item is in a menu already");
    // Taken out, an entry may go elsewhere.
    EXPECT_TRUE(ok("menu", "remove_at", {{"rid", pair}, {"position", 0}}) == first);
    // Put back and taken out again, so that remove by id is covered as well as remove_at by
    // position, and first is free for the chain below.
    EXPECT_TRUE(ok("menu", "append", {{"rid", pair}, {"items", first}}).is_null());
    EXPECT_TRUE(ok("menu", "remove", {{"rid", pair}, {"item", first}}).is_null());

    // A chain of submenus, each holding the one before: 32 levels with a top menu.
    auto below = first;
    // Adds 30 submenus above first, levels 2 to 31. With first that makes 31, and the top menu is
    // the 32nd.
    for (int level = 2; level <= 31; ++level) below = menu_entry({{"kind", "Submenu"}, {"items", {below}}});
    const auto top = menu_entry({{"kind", "Menu"}, {"items", {below}}});
    // Finding the leaf proves that the full permitted depth can be searched.
    EXPECT_EQ(ok("menu", "get", {{"rid", top}, {"id", "leaf"}}).value("rid", 0u), leaf);
    EXPECT_EQ(error("menu", "new", {{"kind", "Submenu"}, {"items", {below}}}),
              "menu: the item is in a menu already");
    // Deeper is refused, from above and from below.
    EXPECT_TRUE(ok("menu", "remove_at", {{"rid", top}, {"position", 0}}) == below);
    // Taken out of the menu, the 31 submenus may have one more on top. These 32 levels are allowed
    // by themselves, so only a further level is refused.
    const auto deepest = menu_entry({{"kind", "Submenu"}, {"items", {below}}});
    EXPECT_EQ(error("menu", "new", {{"kind", "Menu"}, {"items", {deepest}}}),
              "menu: menus nest at most 32 levels deep");
    const auto extra = menu_entry({{"kind", "Submenu"}});
    // first is at level 32 below deepest, so a submenu in it would be the 33rd. The check must
    // look upwards from the target and not just at what is being added: first on its own is one
    // level deep, and extra is empty.
    EXPECT_EQ(error("menu", "append", {{"rid", first}, {"items", extra}}),
              "menu: menus nest at most 32 levels deep");
    // A leaf at the bottom adds no level.
    const auto more = menu_entry({{"kind", "MenuItem"}});
    EXPECT_TRUE(ok("menu", "append", {{"rid", first}, {"items", more}}).is_null());
    // The original leaf and the new one; the refused submenu has left nothing behind.
    EXPECT_EQ(ok("menu", "items", {{"rid", first}}).size(), 2u);
}

// What a kind has no setter for cannot be given when the entry is made either.
TEST_F(FacilityCalls, NewEntriesTakeOnlyWhatTheirKindHas) {
    // The refusal names the kind and the property. "enabled": false and "checked": true show that
    // the presence of a usable value counts, not whether it differs from a default.
    const std::pair<Json, const char*> refused[] = {
        {{{"kind", "Separator"}, {"accelerator", "Ctrl+A"}}, "menu: a Separator has no accelerator"},
        {{{"kind", "Separator"}, {"enabled", false}}, "menu: a Separator has no enabled state"},
        {{{"kind", "Menu"}, {"text", "x"}}, "menu: a Menu has no text"},
        {{{"kind", "Submenu"}, {"accelerator", "Ctrl+A"}}, "menu: a Submenu has no accelerator"},
        {{{"kind", "MenuItem"}, {"checked", true}}, "menu: only a Check item has a checked state"},
    };
    for (const auto& [args, want] : refused) EXPECT_EQ(error("menu", "new", args), want) << args.dump();
    const Json taken[] = {
        {{"kind", "Check"}, {"text", "Wrap"}, {"checked", true}, {"accelerator", "Ctrl+W"}},
        {{"kind", "MenuItem"}, {"text", "Open"}, {"enabled", false}, {"accelerator", "Ctrl+O"}},
        {{"kind", "Submenu"}, {"text", "More"}, {"enabled", true}},
        {{"kind", "Separator"}, {"text", nullptr}, {"checked", nullptr}},  // null is not given
    };
    for (const auto& args : taken) EXPECT_NE(menu_entry(args), 0u) << args.dump();
}

TEST_F(FacilityCalls, MenuEntriesPerPageAreCapped) {
    const auto top = menu_entry({{"kind", "Menu"}});
    Json items = Json::array();
    // Starts at 1 because the top menu counts as an entry too, so the loop fills the limit
    // exactly.
    for (std::size_t i = 1; i < wsh::menu_ops::kMaxNodes; ++i)
        items.push_back(menu_entry({{"kind", "MenuItem"}}));
    ASSERT_TRUE(ok("menu", "append", {{"rid", top}, {"items", items}}).is_null());
    // Closed, they still live in the menu and still count.
    for (const auto& rid : items) ASSERT_TRUE(ok("resources", "close", {{"rid", rid}}).is_null());
    // After the closing only the menu itself is left in the resource table, so this refusal can
    // only come from counting the living entries.
    EXPECT_EQ(error("menu", "new", {{"kind", "MenuItem"}}),
              "menu: a page may have at most 10000 menu entries");
    EXPECT_TRUE(menu_entry({{"kind", "MenuItem"}}, "second") > 0u);  // another page's budget
    // The menu held the last references to its entries. Letting it go frees them all, and with
    // them the whole allowance.
    ASSERT_TRUE(ok("resources", "close", {{"rid", top}}).is_null());
    EXPECT_TRUE(menu_entry({{"kind", "MenuItem"}}) > 0u);
}

// A page could otherwise fill its 10000 entries with texts of any size.
TEST_F(FacilityCalls, MenuEntryTextsAreCapped) {
    const std::string longest(1024, 'x');
    const std::string over(1025, 'x');
    // Modifiers may repeat, so a valid accelerator can be of any length too.
    std::string accelerator;
    while (accelerator.size() < 1024) accelerator += "Ctrl+";
    // "Ctrl+" has five characters, and 205 of them pass 1024 with 1025. With the key the text has
    // 1026 bytes and is still a valid chord, so only its length can be the reason for refusing it.
    accelerator += "S";
    // The limit counts bytes and covers text, id and accelerator, the id also on a Menu, which has
    // no text. The 16 MiB text gets the same answer as one of 1025 bytes.
    const std::pair<Json, const char*> refused[] = {
        {{{"kind", "MenuItem"}, {"text", over}}, "menu: an entry's text may have at most 1024 bytes"},
        {{{"kind", "MenuItem"}, {"id", over}}, "menu: an entry's id may have at most 1024 bytes"},
        {{{"kind", "Menu"}, {"id", over}}, "menu: an entry's id may have at most 1024 bytes"},
        {{{"kind", "MenuItem"}, {"accelerator", accelerator}},
         "menu: an entry's accelerator may have at most 1024 bytes"},
        {{{"kind", "MenuItem"}, {"text", std::string(16 << 20, 'x')}},
         "menu: an entry's text may have at most 1024 bytes"},
    };
    for (const auto& [args, want] : refused)
        EXPECT_EQ(error("menu", "new", args), want) << args.value("text", "").size();

    // Exactly 1024 bytes are accepted for text and id alike.
    const auto item =
        menu_entry({{"kind", "MenuItem"}, {"text", longest}, {"id", longest}, {"accelerator", "Ctrl+S"}});
    ASSERT_NE(item, 0u);
    EXPECT_EQ(ok("menu", "text", {{"rid", item}}), longest);
    EXPECT_EQ(error("menu", "set_text", {{"rid", item}, {"text", over}}),
              "menu: an entry's text may have at most 1024 bytes");
    EXPECT_EQ(error("menu", "set_accelerator", {{"rid", item}, {"accelerator", accelerator}}),
              "menu: an entry's accelerator may have at most 1024 bytes");
    // A refused change leaves the entry as it was.
    EXPECT_EQ(ok("menu", "text", {{"rid", item}}), longest);
    // Puts the entry into a new menu to have it listed. The accelerator comes back as the page
    // wrote it, not in GTK's form "<Control>s".
    EXPECT_EQ(
        ok("menu", "items", {{"rid", menu_entry({{"kind", "Menu"}, {"items", item}})}})[0]["accelerator"],
        "Ctrl+S");
}

TEST_F(FacilityCalls, ResourcesPerPageAreCapped) {
    // One pixel of four bytes, so that 10000 images are reached long before the limit on image
    // pixels.
    const Json pixel{{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}};
    std::uint32_t last = 0;
    for (std::size_t i = 0; i < wsh::ResourceTable::kMaxCount; ++i)
        last = ok("image", "new", pixel).get<std::uint32_t>();
    constexpr const char* kFull = "resources: a page may hold at most 10000 resources";
    EXPECT_EQ(error("image", "new", pixel), kFull);
    // Images and menu entries share one count, so a table full of images leaves no room for a menu
    // entry.
    EXPECT_EQ(error("menu", "new", {{"kind", "MenuItem"}}), kFull);
    EXPECT_TRUE(ok("image", "new", pixel, "second").is_number());
    // Closing a single resource makes room for exactly the next one.
    ASSERT_TRUE(ok("resources", "close", {{"rid", last}}).is_null());
    EXPECT_TRUE(ok("image", "new", pixel).is_number());
}

TEST_F(FacilityCalls, ListenersPerPageAreCapped) {
    Json last;
    // Fills the page's whole allowance and keeps the id of the last listener for the removal
    // below.
    for (std::size_t i = 0; i < wsh::detail::EventHub::kMaxPerLabel; ++i)
        last = ok("event", "listen", {{"event", "tick"}});
    constexpr const char* kFull = "event: a page may hold at most 10000 listeners";
    EXPECT_EQ(error("event", "listen", {{"event", "tick"}}), kFull);
    // The app facility's listeners draw on the same allowance, although it is another command with
    // another event.
    EXPECT_EQ(error("app", "register_listener", {{"event", "resumed"}}), kFull);
    EXPECT_TRUE(ok("event", "listen", {{"event", "tick"}}, "second").is_number());
    ASSERT_TRUE(ok("event", "unlisten", {{"event", "tick"}, {"eventId", last}}).is_null());
    EXPECT_TRUE(ok("event", "listen", {{"event", "tick"}}).is_number());
}

// Without a portal (no session bus here), GTK decides; GTK_THEME overrides its settings.
TEST_F(FacilityCalls, ThemeWithoutAPortalFollowsGtkTheme) {
    // An address where no bus can be reached keeps the desktop of whoever runs the test from
    // answering. The variable is set before the first theme question, because the shared session
    // bus connection is made from it.
    g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/facilities-test-bus", TRUE);
    // The last row is the empty variable, which counts as unset: there the answer comes from the
    // GTK settings.
    const std::pair<const char*, const char*> cases[] = {
        {"Adwaita:dark", "dark"}, {"Adwaita-dark", "dark"}, {"Adwaita", "light"}, {"", "light"}};
    for (const auto& [variable, want] : cases) {
        // Changed between calls in one process, so each question has to read the variable afresh
        // and must not keep an earlier result.
        g_setenv("GTK_THEME", variable, TRUE);
        EXPECT_TRUE(ok("window", "theme", Json::object()) == want) << variable;
    }
    // The environment belongs to the whole process; the variable is removed so that tests running
    // later do not inherit the theme.
    g_unsetenv("GTK_THEME");
}

}  // namespace
