// Version texts as the package details carry them.
#include <gtest/gtest.h>

#include "wsh/semver.hpp"

namespace {

TEST(ShellSemVer, ParsesAndWritesBack) {
    struct Case {
        const char* text;
        unsigned major, minor, patch;
        const char* pre;
        const char* build;
    };
    const Case cases[] = {
        {"1.0.0", 1, 0, 0, "", ""},
        {"10.20.30", 10, 20, 30, "", ""},
        {"1.2.3-rc.1", 1, 2, 3, "rc.1", ""},
        {"1.2.3+build.5", 1, 2, 3, "", "build.5"},
        {"1.2.3-alpha-b+001", 1, 2, 3, "alpha-b", "001"},
    };
    for (const auto& c : cases) {
        auto v = wsh::SemVer::parse(c.text);
        ASSERT_TRUE(v.has_value()) << c.text;
        EXPECT_EQ(v->major, c.major) << c.text;
        EXPECT_EQ(v->minor, c.minor) << c.text;
        EXPECT_EQ(v->patch, c.patch) << c.text;
        EXPECT_EQ(v->pre, c.pre) << c.text;
        EXPECT_EQ(v->build, c.build) << c.text;
        EXPECT_EQ(v->to_string(), c.text);
    }
}

TEST(ShellSemVer, RejectsWhatIsNotAVersion) {
    for (const char* text : {"", "1", "1.0", "1.0.0.9", "01.0.0", "1.0.0-", "1.0.0-01", "1.0.0+", "a.b.c",
                             "1.0.0-rc..1", "-1.0.0", "1.0.x"})
        EXPECT_FALSE(wsh::SemVer::parse(text).has_value()) << text;
}

}  // namespace
