// The own-page test: only the main window showing an https page of the platform host passes,
// and the gate commands act only then.
#include "src/gate.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "core_fakes.hpp"
#include "src/settings.hpp"
#include "weburl/url.hpp"

namespace {

using core_fakes::RecordingWindow;

std::string platform_host() {
    const auto panel = weburl::parse(velmo::panel_address());
    return panel ? panel->host_text() : std::string();
}

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

struct PageCase {
    const char* name;
    std::string label;
    std::string address;
    bool own;
};

TEST(IsOwnPage, MainWindowOnAnHttpsPageOfThePlatformHostOnly) {
    const std::string host = platform_host();
    ASSERT_FALSE(host.empty());
    const PageCase cases[] = {
        {"the panel address itself", "main", velmo::panel_address(), true},
        {"another page of the host", "main", "https://" + host + "/app/other/page?x=1#f", true},
        {"another port", "main", "https://" + host + ":1/", true},
        {"user information", "main", "https://user:pw@" + host + "/", true},
        {"upper-case host", "main", "HTTPS://" + upper(host) + "/app/time-horlo", true},
        {"plain http", "main", "http://" + host + "/app/time-horlo", false},
        {"subdomain", "main", "https://sub." + host + "/", false},
        {"host as a suffix", "main", "https://not" + host + "/", false},
        {"local content", "main", "app://localhost/index.html", false},
        {"blank page", "main", "about:blank", false},
        {"no address", "main", "", false},
        {"second window with the panel address", "velmo-game", velmo::panel_address(), false},
        {"label in other case", "Main", velmo::panel_address(), false},
        {"label with a blank", "main ", velmo::panel_address(), false},
    };
    for (const auto& c : cases) {
        // The window shows the panel now; only the page the call came from counts.
        RecordingWindow window(c.label, velmo::panel_address());
        EXPECT_EQ(velmo::is_own_page({window, c.address, 0}), c.own) << c.name;
        EXPECT_TRUE(window.calls().empty()) << c.name;
    }
}

TEST(IsOwnPage, APageThatHasGoneSinceItsCallIsNotTheOwnPage) {
    RecordingWindow window("main", velmo::panel_address());
    window.serial = 7;
    const velmo::CallPage page{window, velmo::panel_address(), 7};
    EXPECT_TRUE(velmo::is_own_page(page));
    window.serial = 8;  // the next page committed before the call's task ran
    EXPECT_FALSE(velmo::is_own_page(page));
    window.serial = 7;
    window.gone = true;
    EXPECT_FALSE(velmo::is_own_page(page));
}

TEST(SamePlatformHost, ComparesSchemeAndHostOnly) {
    const auto panel = weburl::parse("https://platform.example:8443/app/x");
    ASSERT_TRUE(panel);
    const std::pair<const char*, bool> cases[] = {
        {"https://platform.example/", true},           {"https://PLATFORM.example:9/other?q#f", true},
        {"http://platform.example:8443/app/x", false}, {"wss://platform.example:8443/", false},
        {"https://a.platform.example/", false},        {"https://platform.example.evil/", false},
    };
    for (const auto& [text, same] : cases) {
        const auto address = weburl::parse(text);
        ASSERT_TRUE(address) << text;
        EXPECT_EQ(velmo::same_platform_host(*address, *panel), same) << text;
    }
    const auto opaque = weburl::parse("mailto:someone");
    ASSERT_TRUE(opaque);
    EXPECT_FALSE(velmo::same_platform_host(*opaque, *opaque));
}

using Command = wsh::Result<wsh::Json> (*)(const velmo::CallPage&);

struct GateCase {
    const char* name;
    Command command;
    const char* refusal;
    bool shows;
};

const GateCase kGateCommands[] = {
    {"velmo_gate_open", velmo::velmo_gate_open, "gate: not the application's own page", true},
    {"velmo_gate_show", velmo::velmo_gate_show, "gate: not the application's own page", true},
    {"velmo_app_ready", velmo::velmo_app_ready, "ready: not the application's own page", false},
};

TEST(GateCommands, OwnPageIsShownOrAnsweredAndNothingElse) {
    for (const auto& c : kGateCommands) {
        RecordingWindow window("main", velmo::panel_address());
        auto answer = c.command({window, velmo::panel_address(), 0});
        ASSERT_TRUE(answer) << c.name << ": " << answer.error();
        EXPECT_TRUE(answer->is_null()) << c.name;
        const std::vector<std::string> expected =
            c.shows ? std::vector<std::string>{"show"} : std::vector<std::string>{};
        EXPECT_EQ(window.calls(), expected) << c.name;
    }
}

TEST(GateCommands, OtherPagesAreRefusedWithoutTouchingTheWindow) {
    for (const auto& c : kGateCommands) {
        RecordingWindow second("private-x", velmo::panel_address());
        RecordingWindow main("main", velmo::panel_address());
        const velmo::CallPage pages[] = {{second, velmo::panel_address(), 0},
                                         {main, "https://elsewhere.example/", 0}};
        for (const auto& page : pages) {
            auto answer = c.command(page);
            ASSERT_FALSE(answer) << c.name;
            EXPECT_EQ(answer.error(), c.refusal) << c.name;
            const auto calls = static_cast<RecordingWindow&>(page.window).calls();
            EXPECT_EQ(std::count(calls.begin(), calls.end(), "show"), 0) << c.name;
        }
    }
}

TEST(GateCommands, AFailingShowAnswersItsText) {
    RecordingWindow window("main", velmo::panel_address());
    window.failing.insert("show");
    for (Command command : {velmo::velmo_gate_open, velmo::velmo_gate_show}) {
        auto answer = command({window, velmo::panel_address(), 0});
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "show failed");
    }
}

}  // namespace
