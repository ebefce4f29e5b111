// The compiled-in application context.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "src/context.hpp"
#include "src/settings.hpp"

namespace velmo {
namespace {

class ContextTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        auto built = build_app_context(embedded_asset_set());
        ASSERT_TRUE(built) << built.error();
        context_ = new wsh::Context(std::move(*built));
    }
    static void TearDownTestSuite() { delete context_; }
    static wsh::Context* context_;
};
wsh::Context* ContextTest::context_ = nullptr;

TEST_F(ContextTest, ServesOnlyThePlaceholderPage) {
    auto page = context_->assets->get("/index.html");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->size(), 472u);
    const std::string text(page->begin(), page->end());
    EXPECT_TRUE(text.starts_with("<!doctype html>"));
    EXPECT_NE(text.find("<body></body>"), std::string::npos);
    for (const char* other : {"/index.htm", "/", "index.html", "/INDEX.HTML", "", "/index.html/"})
        EXPECT_FALSE(context_->assets->get(other)) << other;
    auto stored = context_->assets->iterate();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].first, "/index.html");
    EXPECT_LT(stored[0].second.size(), 472u);  // kept compressed
    EXPECT_TRUE(context_->assets->global_csp_hashes().empty());
    EXPECT_TRUE(context_->assets->page_csp_hashes("/index.html").empty());
}

TEST_F(ContextTest, ConfigurationAndPackage) {
    const auto& c = context_->config;
    EXPECT_EQ(c.product_name, "Velmo-time-horlo");
    EXPECT_EQ(c.version, "1.0.0");
    EXPECT_EQ(c.identifier.size(), 27u);
    EXPECT_TRUE(c.global_page_script);
    EXPECT_FALSE(c.gtk_application_id);
    const std::vector<std::string> icons = {"32x32.png", "128x128.png", "128x128@2x.png", "icon.png",
                                            "icon.ico"};
    ASSERT_EQ(c.bundle_icons.size(), icons.size());
    for (std::size_t i = 0; i < icons.size(); ++i) {
        const std::filesystem::path path(c.bundle_icons[i]);
        EXPECT_TRUE(path.is_absolute()) << path;
        EXPECT_EQ(path.filename(), icons[i]);
        EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
    }
    const auto& p = context_->package;
    EXPECT_EQ(p.name, "Velmo-time-horlo");
    EXPECT_EQ(p.version, (wsh::SemVer{1, 0, 0, "", ""}));
    EXPECT_EQ(p.version.to_string(), "1.0.0");
    EXPECT_EQ(p.description, "Velmo desktop standalone — time-horlo");
    EXPECT_EQ(p.description.size(), 39u);
    EXPECT_EQ(p.internal_name, "velmo_time_horlo");
    EXPECT_EQ(context_->global_scripts.size(), 1u);
}

TEST_F(ContextTest, DefaultIconIs32By32Rgba) {
    const auto& icon = context_->default_icon;
    EXPECT_EQ(icon.width, 32);
    EXPECT_EQ(icon.height, 32);
    EXPECT_EQ(icon.rgba.size(), 4096u);

    // The pixels are those of the 32x32 bundle icon, rows from the top, red first.
    const std::string png = std::string(source_dir()) + "/desktop-icons/32x32.png";
    GError* error = nullptr;
    GdkPixbuf* loaded = gdk_pixbuf_new_from_file(png.c_str(), &error);
    ASSERT_TRUE(loaded) << (error ? error->message : png);
    GdkPixbuf* pixbuf = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
    g_object_unref(loaded);
    ASSERT_EQ(gdk_pixbuf_get_width(pixbuf), 32);
    ASSERT_EQ(gdk_pixbuf_get_height(pixbuf), 32);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    wsh::Bytes expected;
    for (int y = 0; y < 32; ++y)
        expected.insert(expected.end(), pixels + y * stride, pixels + y * stride + 32 * 4);
    g_object_unref(pixbuf);
    EXPECT_EQ(icon.rgba, expected);
}

TEST(Brotli, CorruptDataGivesNothing) {
    const std::uint8_t junk[] = {0x1b, 0xff, 0x00, 0x12, 0x34};
    EXPECT_FALSE(brotli_decompress(junk));
}

}  // namespace
}  // namespace velmo
