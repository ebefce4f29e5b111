// The built-in facilities' own logic: path texts, base directories, images, the resource table,
// menu models and accelerators, and the desktop theme read from a portal on a private bus.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "shell/facilities/app_info.hpp"
#include "shell/facilities/image.hpp"
#include "shell/facilities/menu.hpp"
#include "shell/facilities/path.hpp"
#include "shell/facilities/resource_table.hpp"
#include "shell/facilities/window.hpp"

namespace {

namespace po = wsh::path_ops;
using wsh::Bytes;
using wsh::MenuNode;

TEST(ShellFacilitiesPath, TextOperations) {
    struct Case {
        const char* path;
        const char* normalized;
        const char* dir;
        const char* base;
        const char* ext;
        bool absolute;
    };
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
    EXPECT_EQ(po::basename("/x/.gz", ".gz"), ".gz");
    EXPECT_EQ(po::basename("/x/b.gz", ".zip"), "b.gz");
}

TEST(ShellFacilitiesPath, JoinAndResolve) {
    using V = std::vector<std::string>;
    const std::pair<V, const char*> joins[] = {
        {{"/a", "b/", "../c"}, "/a/c"}, {{"a", "/b"}, "a/b"},  // joining never restarts at an absolute piece
        {{"", "a", ""}, "a"},           {{}, "."},
        {{"..", "..", "x"}, "../../x"},
    };
    for (const auto& [pieces, want] : joins) EXPECT_EQ(po::join(pieces), want);
    const std::pair<V, const char*> resolves[] = {
        {{"a", "/b", "c"}, "/b/c"},  // resolving does
        {{"a/b", "../c"}, "/work/a/c"}, {{}, "/work"}, {{"/x", "../../.."}, "/"}, {{"/x", ""}, "/x"},
    };
    for (const auto& [pieces, want] : resolves) EXPECT_EQ(po::resolve(pieces, "/work"), want);
}

TEST(ShellFacilitiesPath, BaseDirectories) {
    const wsh::BaseDirectories bases{"org.example.app", "/opt/example/bin/program"};
    EXPECT_EQ(*bases.resolve("resource", ""), "/opt/example/bin");
    EXPECT_EQ(*bases.resolve("resource", "icons/./a.png"), "/opt/example/bin/icons/a.png");
    EXPECT_EQ(*bases.resolve("app-data", "x/../db"),
              std::string(g_get_user_data_dir()) + "/org.example.app/db");
    EXPECT_EQ(*bases.resolve("app-config", ""), std::string(g_get_user_config_dir()) + "/org.example.app");
    EXPECT_EQ(*bases.resolve("home", ""), po::normalize(g_get_home_dir()));
    EXPECT_EQ(*bases.resolve("temp", "a"), po::join({g_get_tmp_dir(), "a"}));

    const std::pair<const char*, const char*> refused[] = {
        {"..", "path: the path leaves its base directory"},
        {"a/../../b", "path: the path leaves its base directory"},
        {"/etc/passwd", "path: the path under a base directory must be relative"},
    };
    for (const auto& [relative, error] : refused) EXPECT_EQ(bases.resolve("home", relative).error(), error);
    // ".." inside a name is not a step up.
    EXPECT_TRUE(bases.resolve("home", "..hidden").has_value());
    EXPECT_EQ(bases.resolve("Home", "").error(), "path: unknown base directory Home");
    const wsh::BaseDirectories nameless{"", ""};
    EXPECT_EQ(nameless.resolve("app-cache", "").error(), "path: the application has no identifier");
    EXPECT_EQ(nameless.resolve("resource", "").error(), "path: the program's directory is unknown");
    // Every documented name is known: it answers a directory or says the user has none.
    for (auto name : wsh::BaseDirectories::names()) {
        auto dir = bases.locate(name);
        if (dir)
            EXPECT_TRUE(po::is_absolute(*dir)) << name;
        else
            EXPECT_EQ(dir.error().rfind("path: this user has no ", 0), 0u) << name << ": " << dir.error();
    }
}

Bytes encode(const Bytes& rgba, int width, int height, bool alpha, const char* type) {
    const int channels = alpha ? 4 : 3;
    Bytes packed;
    for (std::size_t i = 0; i < rgba.size(); i += 4)
        for (int c = 0; c < channels; ++c) packed.push_back(rgba[i + c]);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(packed.data(), GDK_COLORSPACE_RGB, alpha, 8, width, height,
                                                 width * channels, nullptr, nullptr);
    gchar* buffer = nullptr;
    gsize size = 0;
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, nullptr, nullptr));
    Bytes out(buffer, buffer + size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return out;
}

TEST(ShellFacilitiesImage, DecodesPngAndJpeg) {
    const Bytes rgba{255, 0, 0, 255, 0, 255, 0, 10, 0, 0, 255, 0, 9, 8, 7, 255, 1, 2, 3, 200, 4, 5, 6, 0};
    auto png = wsh::image_ops::decode(encode(rgba, 3, 2, true, "png"));
    ASSERT_TRUE(png) << png.error();
    EXPECT_EQ(png->width, 3);
    EXPECT_EQ(png->height, 2);
    EXPECT_EQ(png->rgba, rgba);

    // Without an alpha channel every pixel comes out opaque.
    auto opaque = wsh::image_ops::decode(encode(rgba, 3, 2, false, "png"));
    ASSERT_TRUE(opaque);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        EXPECT_EQ(opaque->rgba[i], rgba[i]);
        EXPECT_EQ(opaque->rgba[i + 3], 255);
    }

    auto jpeg = wsh::image_ops::decode(encode(rgba, 3, 2, false, "jpeg"));
    ASSERT_TRUE(jpeg) << jpeg.error();
    EXPECT_EQ(jpeg->width, 3);
    EXPECT_EQ(jpeg->rgba.size(), rgba.size());
}

std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xffffffffu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

TEST(ShellFacilitiesImage, RefusesWhatIsNotAnImage) {
    Bytes png = encode(Bytes(16, 7), 2, 2, true, "png");
    const Bytes truncated(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2));
    // A valid header that claims a picture far beyond the limit.
    Bytes huge = png;
    huge[16] = 0x00, huge[17] = 0x01, huge[18] = 0x00, huge[19] = 0x00;  // width 65536
    const std::uint32_t crc = crc32(huge.data() + 12, 17);               // the header chunk's type and data
    for (int i = 0; i < 4; ++i) huge[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    const Bytes gif{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0};
    const std::pair<Bytes, const char*> cases[] = {
        {gif, "image: only PNG and JPEG images are supported"},
        {{}, "image: only PNG and JPEG images are supported"},
        {truncated, "image: the png data cannot be decoded"},
        {{0xff, 0xd8, 0xff, 0xe0, 0, 0}, "image: the jpeg data cannot be decoded"},
    };
    for (const auto& [bytes, error] : cases) EXPECT_EQ(wsh::image_ops::decode(bytes).error(), error);
    EXPECT_EQ(wsh::image_ops::decode(huge).error(), "image: the image is too large");
}

TEST(ShellFacilitiesImage, RawPixelsAndFiles) {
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

    gchar* made = g_dir_make_tmp("facilities-XXXXXX", nullptr);
    ASSERT_NE(made, nullptr);
    const std::string dir = made;
    g_free(made);
    const std::string file = dir + "/p.png";
    const Bytes png = encode(Bytes(16, 9), 2, 2, true, "png");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    auto loaded = wsh::image_ops::load_file(file);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->rgba, Bytes(16, 9));
    EXPECT_EQ(wsh::image_ops::load_file(dir + "/none.png").error(),
              "image: cannot read " + dir + "/none.png");
    g_remove(file.c_str());
    g_rmdir(dir.c_str());
}

TEST(ShellFacilitiesResources, BelongToTheirPage) {
    wsh::ResourceTable table;
    auto image = std::make_shared<wsh::ImageData>();
    const auto a = table.add("main", image);
    const auto b = table.add("main", std::make_shared<MenuNode>());
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(table.get<wsh::ImageData>("main", a), image);
    EXPECT_EQ(table.get<wsh::ImageData>("other", a), nullptr);  // another page's
    EXPECT_EQ(table.get<MenuNode>("main", a), nullptr);         // another kind
    EXPECT_FALSE(table.close("other", a));
    EXPECT_TRUE(table.close("main", a));
    EXPECT_FALSE(table.close("main", a));
    // Ids are never handed out twice, so a stale id cannot reach a newer object.
    const auto c = table.add("main", image);
    EXPECT_GT(c, b);
    // A page that goes away takes its objects along, and only its own.
    const auto kept = table.add("private-x", image);
    table.forget("main");
    EXPECT_EQ(table.get<MenuNode>("main", b), nullptr);
    EXPECT_EQ(table.get<wsh::ImageData>("main", c), nullptr);
    EXPECT_EQ(table.get<wsh::ImageData>("private-x", kept), image);
    EXPECT_EQ(table.size(), 1u);
}

std::shared_ptr<MenuNode> node(MenuNode::Kind kind, std::string id) {
    auto n = std::make_shared<MenuNode>();
    n->kind = kind;
    n->id = std::move(id);
    return n;
}

TEST(ShellFacilitiesMenu, Model) {
    using K = MenuNode::Kind;
    auto menu = node(K::Menu, "top");
    auto sub = node(K::Submenu, "sub");
    auto deep = node(K::Check, "deep");
    auto item = node(K::Item, "item");
    ASSERT_TRUE(wsh::menu_ops::insert(*sub, {deep}, 0));
    ASSERT_TRUE(wsh::menu_ops::insert(*menu, {item, sub}, 99));  // clamped to the end
    auto first = node(K::Separator, "sep");
    ASSERT_TRUE(wsh::menu_ops::insert(*menu, {first}, 0));
    std::vector<std::string> order;
    for (const auto& i : menu->items) order.push_back(i->id);
    EXPECT_EQ(order, (std::vector<std::string>{"sep", "item", "sub"}));
    EXPECT_EQ(wsh::menu_ops::find(*menu, "deep"), deep);
    EXPECT_EQ(wsh::menu_ops::find(*menu, "top"), nullptr);

    const std::tuple<std::shared_ptr<MenuNode>, std::shared_ptr<MenuNode>, const char*> refused[] = {
        {item, deep, "menu: only a menu or a submenu holds items"},
        {sub, node(K::Menu, "m"), "menu: a menu cannot be an item of another"},
        {sub, sub, "menu: a submenu cannot contain itself"},
        {sub, nullptr, "menu: no such item"},
    };
    for (const auto& [target, child, error] : refused)
        EXPECT_EQ(wsh::menu_ops::insert(*target, {child}, 0).error(), error);
    // A submenu inside another cannot take in the one that holds it.
    auto outer = node(K::Submenu, "outer");
    ASSERT_TRUE(wsh::menu_ops::insert(*outer, {sub}, 0));
    EXPECT_EQ(wsh::menu_ops::insert(*sub, {outer}, 0).error(), "menu: a submenu cannot contain itself");

    deep->text = "Deep";
    deep->checked = true;
    EXPECT_EQ(wsh::menu_ops::describe(*deep), (wsh::Json{{"accelerator", nullptr},
                                                         {"checked", true},
                                                         {"enabled", true},
                                                         {"id", "deep"},
                                                         {"kind", "Check"},
                                                         {"rid", 0},
                                                         {"text", "Deep"}}));
    EXPECT_EQ(wsh::menu_ops::describe(*first), (wsh::Json{{"id", "sep"}, {"kind", "Separator"}, {"rid", 0}}));
}

TEST(ShellFacilitiesMenu, Accelerators) {
    const std::pair<const char*, const char*> cases[] = {
        {"Ctrl+S", "<Control>s"},
        {"CmdOrCtrl+Shift+Z", "<Control><Shift>z"},
        {"Alt+F4", "<Alt>F4"},
        {"Ctrl++", "<Control>plus"},
        {"Super+Enter", "<Super>Return"},
        {"Delete", "Delete"},
        {"Ctrl+", nullptr},
        {"Hyper+S", nullptr},
        {"Ctrl+Nope", nullptr},
        {"", nullptr},
    };
    for (const auto& [given, want] : cases) {
        auto got = wsh::menu_ops::gtk_accelerator(given);
        if (want)
            EXPECT_EQ(got.value_or("<none>"), want) << given;
        else
            EXPECT_EQ(got.error(), std::string("menu: invalid accelerator ") + given);
    }
}

TEST(ShellFacilitiesApp, BundleTypeAndVersion) {
    EXPECT_EQ(wsh::bundle_type_of("/home/u/x.AppImage"), "appimage");
    EXPECT_TRUE(wsh::bundle_type_of("").is_null());
    EXPECT_TRUE(wsh::bundle_type_of(nullptr).is_null());
    EXPECT_FALSE(wsh::kShellVersion.empty());
}

TEST(ShellFacilitiesTheme, Rules) {
    const std::pair<std::uint32_t, const char*> schemes[] = {
        {0, nullptr}, {1, "dark"}, {2, "light"}, {3, nullptr}};
    for (const auto& [value, want] : schemes) {
        auto got = wsh::theme_ops::from_color_scheme(value);
        EXPECT_EQ(got.value_or("none"), want ? want : "none") << value;
    }
    const std::tuple<bool, const char*, const char*> gtk[] = {
        {false, "Adwaita", "light"},  {true, "Adwaita", "dark"},    {false, "Adwaita-dark", "dark"},
        {false, "Yaru:DARK", "dark"}, {false, "Darkroom", "light"}, {false, "", "light"},
    };
    for (const auto& [prefer, name, want] : gtk)
        EXPECT_EQ(wsh::theme_ops::from_gtk(prefer, name), want) << name;
}

// A stand-in desktop portal on a private session bus.
enum class Portal { One, Two, Zero, ReadOnly, WrongType, Silent };
Portal g_portal = Portal::One;
std::vector<GDBusMethodInvocation*> g_silent;

void portal_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                   GVariant* args, GDBusMethodInvocation* invocation, gpointer) {
    const gchar* ns = nullptr;
    const gchar* key = nullptr;
    g_variant_get(args, "(&s&s)", &ns, &key);
    EXPECT_STREQ(ns, "org.freedesktop.appearance");
    EXPECT_STREQ(key, "color-scheme");
    const bool read_one = g_strcmp0(method, "ReadOne") == 0;
    if (g_portal == Portal::Silent) {
        g_silent.push_back(invocation);
        return;
    }
    if (g_portal == Portal::ReadOnly && read_one) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                   "no");
        return;
    }
    GVariant* value = g_portal == Portal::WrongType
                          ? g_variant_new_string("dark")
                          : g_variant_new_uint32(g_portal == Portal::One        ? 1
                                                 : g_portal == Portal::Two      ? 2
                                                 : g_portal == Portal::ReadOnly ? 1
                                                                                : 0);
    // "Read" answers the value wrapped once more.
    if (!read_one) value = g_variant_new_variant(value);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
}

std::optional<std::string> ask(GDBusConnection* bus) {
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
    EXPECT_EQ(ask(nullptr), std::nullopt) << "no bus at all";

    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.portal.Settings'>"
        "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='v' direction='out'/></method>"
        "<method name='ReadOne'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='v' direction='out'/></method></interface></node>",
        nullptr);
    const GDBusInterfaceVTable vtable{portal_method, nullptr, nullptr, {}};
    ASSERT_GT(g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", info->interfaces[0],
                                                &vtable, nullptr, nullptr, nullptr),
              0u);
    GVariant* owned = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    ASSERT_NE(owned, nullptr);
    g_variant_unref(owned);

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
    for (auto* invocation : g_silent)
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "late");
    g_silent.clear();

    g_dbus_node_info_unref(info);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    g_test_dbus_down(test_bus);
    g_object_unref(test_bus);
}

}  // namespace
