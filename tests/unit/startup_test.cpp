// Start-up rules: option scan, start address, display name, boot language, media policy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "shared-signin/src/locale.hpp"
#include "shared-signin/src/shared_dir.hpp"
#include "src/settings.hpp"
#include "src/setup.hpp"
#include "src/startup.hpp"
#include "src/startup_signin.hpp"
#include "tests/signin/child.hpp"
#include "tests/signin/held_stderr.hpp"

namespace velmo {
namespace {

using Env = std::map<std::string, std::string>;

const std::string kStart = "https://start.example/app/x";

// The map is copied into the reader, so the reader does not depend on the caller's map staying
// alive. A value that is not UTF-8 reads as unset, while one set to "" comes back as an empty
// string.
EnvReader reader(const Env& env) {
    return [env](std::string_view name) -> std::optional<std::string> {
        auto it = env.find(std::string(name));
        if (it == env.end() || !is_valid_utf8(it->second)) return std::nullopt;
        return it->second;
    };
}

// An option counts when a whole argument equals it, so "=1", another letter case or a trailing
// blank makes no match. The state option wins over sign-out whichever comes first.
TEST(OptionScan, MatchesWholeArgumentsAnywhereWithStateFirst) {
    struct Case {
        std::vector<std::string> args;
        SigninMode mode;
    } cases[] = {
        {{"shell"}, SigninMode::None},
        {{"shell", "--velmo-signout"}, SigninMode::Signout},
        {{"shell", "--velmo-signin-state"}, SigninMode::State},
        {{"shell", "--velmo-signout", "--velmo-signin-state"}, SigninMode::State},
        {{"shell", "--velmo-signin-state", "--velmo-signout"}, SigninMode::State},
        {{"shell", "https://x/", "--velmo-signout"}, SigninMode::Signout},
        {{"--velmo-signout"}, SigninMode::Signout},  // the program name is scanned too
        {{"shell", "--velmo-signout=1"}, SigninMode::None},
        {{"shell", "--VELMO-SIGNOUT"}, SigninMode::None},
        {{"shell", "--velmo-signout "}, SigninMode::None},
        {{"shell", "--velmo-sign"}, SigninMode::None},
        {{"shell", "--velmo-signout", "--velmo-signout"}, SigninMode::Signout},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(scan_options(c.args), c.mode);
    }
}

// The cases are built from the configured panel address, so they follow whatever host that names.
// An accepted address comes back exactly as typed, capitals and user part included, and its port
// is not compared: 9999 passes. A refused one gives the panel address.
TEST(StartAddress, OnlyHttpsOnThePlatformHostAsFirstArgumentIsTaken) {
    const std::string panel = panel_address();
    const std::string origin = panel.substr(0, panel.find("/app/"));
    const std::string host_port = origin.substr(std::string("https://").size());
    // With a port, "a.example:8443" becomes "a.example". Without one, find returns npos and the
    // host stays whole.
    const std::string host = host_port.substr(0, host_port.find(':'));
    // The domain may or may not be the platform host itself, so the row for the bare domain works
    // out its expected answer from that comparison.
    const std::string domain(platform_domain());
    std::string upper_host = host;
    for (char& c : upper_host) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {{"shell"}, panel},
        {{"shell", origin + "/app/other"}, origin + "/app/other"},
        {{"shell", "HTTPS://" + upper_host + ":9999/app/x"}, "HTTPS://" + upper_host + ":9999/app/x"},
        {{"shell", "https://user:pw@" + host + "/p#f"}, "https://user:pw@" + host + "/p#f"},
        {{"shell", "http://" + host + "/app/x"}, panel},
        {{"shell", "https://other.example/app/x"}, panel},
        {{"shell", "https://sub." + host + "/app/x"}, panel},
        {{"shell", "https://sub." + domain + "/app/x"},
         panel},  // the domain's other hosts are not the platform host
        {{"shell", "https://" + domain + "/app/x"}, domain == host ? "https://" + domain + "/app/x" : panel},
        {{"shell", "not a url"}, panel},
        {{"shell", "/app/time-horlo"}, panel},
        {{"shell", ""}, panel},
        {{"shell", "--velmo-signout=1"}, panel},
        {{"shell", std::string("https://") + host + "/\xff"}, panel},  // not UTF-8: never an address
        {{"shell", "x", origin + "/app/other"}, panel},                // only the first argument counts
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(choose_start_address(c.args), c.expected);
    }
}

// The locale is the first of LC_ALL, LC_MESSAGES and LANG that is not blank. If it is C or POSIX,
// or if there is none, LANGUAGE is ignored. Otherwise a LANGUAGE list with a non-blank entry
// outranks it, so fa_IR with LANGUAGE "en" gives the English name, while "::" has no entry and
// leaves the choice to the locale. Lower-case "posix" is treated as an ordinary locale.
TEST(DisplayName, FollowsLocaleThenLanguageList) {
    const std::string fa = "دفتر ساعت", en = "Hour Ledger";
    struct Case {
        Env env;
        std::string expected;
    } cases[] = {
        {{{"LANG", "fa_IR.UTF-8"}}, fa},
        {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "fa:en"}}, fa},
        {{{"LANG", "fa_IR.UTF-8"}, {"LANGUAGE", "en"}}, en},
        {{{"LC_ALL", "C.UTF-8"}, {"LANGUAGE", "fa"}}, en},
        {{{"LC_ALL", "C"}, {"LANGUAGE", "fa"}}, en},
        {{{"LANG", "POSIX"}, {"LANGUAGE", "fa"}}, en},
        {{{"LANG", "posix"}, {"LANGUAGE", "fa"}}, fa},
        {{{"LC_ALL", "  "}, {"LC_MESSAGES", "fa_IR"}}, fa},
        {{{"LC_ALL", ""}, {"LANG", "fa"}}, fa},
        {{{"LANG", "en_US"}, {"LANGUAGE", ":fa"}}, fa},
        {{{"LANG", "en_US"}, {"LANGUAGE", " : fa "}}, fa},
        {{{"LANG", "fa_IR"}, {"LANGUAGE", "::"}}, fa},
        {{{"LANG", "FAS"}}, fa},
        {{{"LANG", "per"}}, fa},
        {{{"LANG", "pes_IR"}}, fa},
        {{{"LANG", "prs_AF"}}, fa},
        {{{"LANG", "ps_AF"}}, en},
        {{{"LANGUAGE", "fa"}}, en},  // no locale at all
        {{}, en},
        {{{"LC_ALL", "\xff"}, {"LANG", "fa_IR"}}, fa},  // not UTF-8 counts as absent
        {{{"LC_MESSAGES", "fa_IR"}, {"LANG", "en_US"}}, fa},
        {{{"LANG", "\u2003fa_IR\u2003"}}, fa},  // Unicode white space trimmed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.env));
        EXPECT_EQ(display_name(reader(c.env)), c.expected);
    }
}

// Blanks around the tag are trimmed, the part before the first '-', '_', '.' or '@' is taken, and
// it must equal a known code in any letter case. Hence "Pes_IR" matches, while "far" does not
// although it starts with "fa", and "-fa" has an empty first part.
TEST(PersianTag, PrimarySubtagOnly) {
    struct Case {
        std::string tag;
        bool persian;
    } cases[] = {{"fa", true},     {"FA-ir", true}, {" fa ", true}, {"fa@x", true}, {"fas.UTF-8", true},
                 {"Pes_IR", true}, {"prs", true},   {"far", false}, {"f", false},   {"", false},
                 {"-fa", false},   {"  ", false},   {"ps", false},  {"faﬀ", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(signin::is_persian_tag(c.tag), c.persian);
    }
}

// A locale qualifies when the part before its separator is two bytes long; it is then lower-cased.
// With LC_ALL "C.UTF-8" and LANG "de_DE.UTF-8", "C" is one byte, so the search moves on and finds
// "de". Blanks are not trimmed, so " en" is three bytes and fails. The bytes ff fe would fit by
// length, but the reader already drops them as not UTF-8.
TEST(BootLanguage, TwoBytesFromTheFirstLocaleThatHasThem) {
    struct Case {
        Env env;
        std::string expected;
    } cases[] = {
        {{{"LANG", "fa_IR.UTF-8"}}, "fa"},
        {{{"LC_ALL", "C.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, "de"},
        {{{"LC_ALL", ""}, {"LANG", "de_DE"}}, "de"},
        {{{"LANG", "EN"}}, "en"},
        {{{"LANG", "fas_IR"}}, ""},
        {{{"LANG", "POSIX"}}, ""},
        {{{"LANG", " en_US"}}, ""},
        {{{"LANGUAGE", "fa"}, {"LANG", "de_DE.UTF-8"}}, "de"},
        {{{"LC_MESSAGES", "pt-BR"}, {"LANG", "de"}}, "pt"},
        {{{"LC_ALL", "sr@latin"}}, "sr"},
        {{{"LANG", "\xff\xfe"}}, ""},
        {{}, ""},
        {{{"LANG", "ÉA"}}, ""},  // "éa" is three bytes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.env));
        EXPECT_EQ(boot_language(reader(c.env)), c.expected);
    }
}

// Every address the start-address rule takes must open the platform page with its policy; the raw
// text's first bytes decide nothing.
TEST(MainWindowAddress, DecidedFromTheParsedScheme) {
    using Kind = wsh::PageAddress::Kind;
    // URL parsing drops the leading blank and the tab inside the scheme and lower-cases scheme and
    // host, so such spellings still load remotely. The "httpx" row shows that a matching prefix is
    // not enough.
    struct Case {
        std::string first;
        std::optional<std::string> remote;  // the address loaded; nullopt for the app-local page
        // Set where the address is refused altogether: the IPv6 bracket in the last row is not
        // closed. That is an error, whereas "index.html" and the empty string get the app-local
        // page.
        bool fails = false;
    } cases[] = {
        {"https://velmo.example/app/x?a=1", "https://velmo.example/app/x?a=1"},
        {"HTTPS://Velmo.Example/app/x", "https://velmo.example/app/x"},
        {" https://velmo.example/app/x", "https://velmo.example/app/x"},
        {"ht\ttps://velmo.example/app/x", "https://velmo.example/app/x"},
        {"Http://velmo.example:8080/", "http://velmo.example:8080/"},
        {"httpx://velmo.example/", std::nullopt},
        {"https-x:opaque", std::nullopt},
        {"mailto:someone@velmo.example", std::nullopt},
        {"index.html", std::nullopt},
        {"", std::nullopt},
        {"http://[::1/", std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.first));
        auto address = main_window_address(c.first);
        // Fatal on a mismatch, because the lines below read either the value or the error and need
        // the right one to be there.
        ASSERT_EQ(address.has_value(), !c.fails);
        if (c.fails) {
            EXPECT_EQ(address.error(), "invalid start address");
            continue;
        }
        if (c.remote) {
            EXPECT_EQ(address->kind, Kind::Remote);
            EXPECT_EQ(address->value, *c.remote);
        } else {
            EXPECT_EQ(address->kind, Kind::Local);
            EXPECT_EQ(address->value, "index.html");
        }
        // The permission policy goes with the same decision.
        EXPECT_EQ(web_address_of(c.first).has_value(), c.remote.has_value());
    }
}

// A grant needs a location or media request, a page with a host, and a policy host equal to it.
// Subdomains do not match, and a missing policy host refuses even a page that would otherwise
// pass.
TEST(MediaPolicy, GrantsLocationAndMediaOnThePolicyHostOnly) {
    const std::optional<std::string> host = "velmo.example";
    using K = PermissionKind;
    struct Case {
        K kind;
        std::optional<std::string> page;
        std::optional<std::string> policy;
        bool granted;
    } cases[] = {
        {K::UserMedia, "https://velmo.example/app/x", host, true},
        {K::Geolocation, "https://velmo.example/app/x", host, true},
        {K::Geolocation, "http://velmo.example:8080/", host, true},  // only the host is compared
        {K::Other, "https://velmo.example/app/x", host, false},
        {K::Geolocation, "https://other.example/", host, false},
        {K::Geolocation, "https://sub.velmo.example/", host, false},
        {K::UserMedia, std::nullopt, host, false},
        {K::UserMedia, "not a url", host, false},
        {K::UserMedia, "about:blank", host, false},
        {K::UserMedia, "https://velmo.example/", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page.value_or("<none>"));
        std::optional<std::string_view> page;
        if (c.page) page = *c.page;
        EXPECT_EQ(permission_granted(c.kind, page, c.policy), c.granted);
    }
}

// The policy host must have the same form as a parsed page's host, or the comparison in
// permission_granted would fail: lower case, no port, and IPv6 shortened with its brackets kept,
// so "[0:0::1]" becomes "[::1]". Text that is not a URL has no host.
TEST(MediaPolicy, PolicyHostIsTheSerialisedHost) {
    EXPECT_EQ(policy_host_of("HTTPS://Velmo.Example:8443/x"), "velmo.example");
    EXPECT_EQ(policy_host_of("https://[0:0::1]:47443/"), "[::1]");
    EXPECT_EQ(policy_host_of("httpx"), std::nullopt);
}

// The start-up sign-in takes the stamp current at start as the last one seen, before the lock and
// whatever follows, so that the watch never acts on a sign-out older than the process; and it
// writes its line only once it has given the lock back.
TEST(StartupSignin, RecordsTheStampFirstAndLogsAfterTheLock) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        const char* switch_value;  // VELMO_SHARED_SIGNIN; nullptr: unset
        std::optional<std::string> stamp;
        bool held_elsewhere;
        std::int64_t seen_after;
        // A prefix, because the reason in the brackets is left open where the case does not fix
        // it; the busy and off lines are given up to their line end.
        std::string line_start;
    };
    // Differs from the stamps in the table and from 0, so finding 99 afterwards means that nothing
    // was recorded.
    constexpr std::int64_t kBefore = 99;
    const Case cases[] = {
        {"stamp on disk", nullptr, "1234\n", false, 1234, "[velmo-signin] start: own sign-in ("},
        {"negative stamp", nullptr, "-5\n", false, -5, "[velmo-signin] start: own sign-in ("},
        {"no stamp", nullptr, std::nullopt, false, 0, "[velmo-signin] start: own sign-in ("},
        {"lock held elsewhere", nullptr, "1234\n", true, 1234, "[velmo-signin] start: own sign-in (busy)\n"},
        {"sign-in off", "0", "1234\n", false, kBefore, "[velmo-signin] start: off\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        signin::testing::ScratchDir dir("startup-signin");
        const fs::path shared = dir.path() / "shared";
        fs::create_directories(shared);
        if (c.stamp) std::ofstream(shared / "signed-out-at") << *c.stamp;
        if (c.held_elsewhere) std::ofstream(shared / "device.lock") << "1\n";
        ::setenv("VELMO_SIGNIN_DIR", shared.c_str(), 1);
        // Unset explicitly for the other cases, since a value inherited from the environment could
        // change their outcome.
        if (c.switch_value)
            ::setenv("VELMO_SHARED_SIGNIN", c.switch_value, 1);
        else
            ::unsetenv("VELMO_SHARED_SIGNIN");
        signin::LAST_SEEN_SIGNOUT = kBefore;

        std::string first;
        bool lock_at_line = false;
        // The first function runs the sign-in; the second notes whether the lock file exists while
        // the first line is being written. A look after the return would tell nothing about the
        // order.
        auto held = signin::testing::hold_at_first_stderr_write(
            [&] { first = startup_signin(kStart); },
            [&] { lock_at_line = fs::exists(shared / "device.lock"); });
        ::unsetenv("VELMO_SIGNIN_DIR");
        ::unsetenv("VELMO_SHARED_SIGNIN");
        // The variables are cleared before this check, because a failed ASSERT leaves the test at
        // once and would carry them into later tests.
        ASSERT_TRUE(held.held) << "no line written";
        EXPECT_TRUE(held.written.starts_with(c.line_start)) << held.written;
        // By then the sign-in's own lock must be gone, so a lock file is expected just where
        // another holder had put it, and that one must be left alone.
        EXPECT_EQ(lock_at_line, c.held_elsewhere) << "the line was written under the lock";
        EXPECT_EQ(signin::LAST_SEEN_SIGNOUT.load(), c.seen_after);
        EXPECT_EQ(first, kStart);  // nothing here hands off
    }
}

}  // namespace
}  // namespace velmo
