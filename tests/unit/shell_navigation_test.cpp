// The windows' navigation policy for pages, and what the log may show of an address.
#include <gtest/gtest.h>

#include "shell/detail/window_impl.hpp"

namespace {

const char* const kPlatform = "https://www.example.test/app/x?standalone=1";
const char* const kLocal = "app://localhost/index.html";

TEST(ShellNavigation, WhatAPageMayNotStartInAnyFrame) {
    struct Case {
        const char* shown;
        const char* target;
        bool refused;
    };
    const Case cases[] = {
        {kPlatform, "app://localhost/index.html", true},
        {kPlatform, "APP://localhost/", true},
        {"https://evil.test/", "app://localhost/index.html", true},
        {"", "app://localhost/index.html", true},  // nothing shown yet: only the shell's own load
        {kLocal, "app://localhost/other.html", false},
        {kPlatform, "file:///etc/passwd", true},
        {kLocal, "file:///tmp/x.html", true},
        {"file:///tmp/a.html", "file:///tmp/b.html", false},
        {kPlatform, "https://www.example.test/app/y", false},
        {kPlatform, "https://evil.test/", false},
        {kPlatform, "about:blank", false},
        // Only whole pages are judged for these (see below): frames may hold them.
        {kPlatform, "data:text/html,<p>x", false},
        {kPlatform, "blob:https://evil.test/1234", false},
        {kPlatform, "not an address", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wsh::detail::refused_in_any_frame(c.shown, c.target), c.refused)
            << c.shown << " -> " << c.target;
}

TEST(ShellNavigation, WhatAPageMayNotShowInItsWindow) {
    struct Case {
        const char* shown;
        const char* target;
        bool refused;
    };
    const Case cases[] = {
        {kPlatform, "data:text/html,<script>1</script>", true},
        {kPlatform, "DATA:,x", true},
        {kPlatform, "blob:https://www.example.test/1234", false},
        {kPlatform, "blob:https://www.example.test:444/1234", true},
        {kPlatform, "blob:http://www.example.test/1234", true},
        {kPlatform, "blob:https://evil.test/1234", true},
        {kPlatform, "blob:null/1234", true},
        {"https://evil.test/a", "blob:https://evil.test/1234", false},
        {kLocal, "blob:app://localhost/1234", false},
        {kPlatform, "app://localhost/index.html", true},
        {kPlatform, "file:///tmp/x.html", true},
        {kPlatform, "https://evil.test/", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wsh::detail::refused_as_page(c.shown, c.target), c.refused)
            << c.shown << " -> " << c.target;
}

TEST(ShellNavigation, LoggedAddressesCarryNoTokens) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://u:secret@www.example.test:8443/dl/x.sh?token=abc#frag",
         "https://www.example.test:8443/dl/x.sh"},
        {"https://www.example.test/a%20b", "https://www.example.test/a%20b"},
        {"blob:https://www.example.test/5b1c", "blob:https://www.example.test/5b1c"},
        {"data:text/plain;base64,c2VjcmV0", "data:text/plain"},
        {"data:,secret", "data:"},
        {"not an address", "(an address that does not parse)"},
    };
    for (const auto& [address, logged] : cases)
        EXPECT_EQ(wsh::detail::download_log_address(address), logged) << address;
    const std::string long_path = "https://www.example.test/" + std::string(500, 'p');
    EXPECT_EQ(wsh::detail::download_log_address(long_path).size(), 203u);
}

}  // namespace
