// The permission table as built from the compiled-in files, and the test every page call passes.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "src/permission_table.hpp"
#include "src/settings.hpp"
#include "weburl/url.hpp"
#include "wsh/permissions.hpp"

namespace {

using wsh::OriginPattern;
using wsh::PermissionTable;

// These 30 names are the app's own commands, written bare, without the "plugin:" prefix that
// facility commands carry. Adding or removing one also moves counts checked elsewhere: the
// "__app-acl__" manifest holds two permissions per command, hence 60, and the resolved table holds
// 122 names, 30 of them from here.
const std::vector<std::string> kOwnCommands = {
    "orvi_devtools",
    "orvi_private_window",
    "orvi_set_options",
    "tts_available",
    "tts_speak",
    "tts_stop",
    "velmo_app_ready",
    "velmo_gate_open",
    "velmo_gate_show",
    "velmo_open_app_window",
    "velmo_open_window",
    "velmo_rd_info",
    "velmo_rd_new_password",
    "velmo_rd_set_password",
    "velmo_rd_start",
    "velmo_signin_forget",
    "velmo_signin_forget_here",
    "velmo_signin_mint",
    "velmo_signin_share",
    "velmo_signin_state",
    "velmo_sorvan_begin",
    "velmo_sorvan_cancel",
    "velmo_sorvan_chunk",
    "velmo_sorvan_install",
    "velmo_sorvan_installed",
    "velmo_sorvan_launch",
    "velmo_update_begin",
    "velmo_update_chunk",
    "velmo_update_install",
    "velmo_window_ctl",
};

// Yields the host of an address, or an empty string when the address does not parse. Callers that
// compare hosts need to rule out the empty result first, as ResolvedGrants does, since otherwise a
// parse failure would only show up as a confusing mismatch.
std::string host_of(const std::string& address) {
    auto url = weburl::parse(address);
    return url ? url->host_text() : "";
}

// Builds the table with the hosts of this build, once per process, and hands the same object to
// each test that asks. Tests only get a const reference, so none of them can change what a later
// one sees.
const PermissionTable& build_table() {
    static const PermissionTable table = [] {
        auto built = velmo::build_permission_table();
        // ADD_FAILURE records the error and lets the lambda go on to return a value; an ASSERT
        // macro would not compile here because it returns void. The failure is charged to
        // whichever test asks first, and later tests then work on the empty table without seeing
        // the message again.
        if (!built) ADD_FAILURE() << built.error();
        return built ? std::move(*built) : PermissionTable{};
    }();
    return table;
}

// The same files with hosts that keep the platform host, the second host and the bare domain apart.
const velmo::PermissionHosts kTestHosts{"www.velmo.test", "app.velmo.test", "velmo.test"};

// Same caching and failure handling as build_table, but the embedded files are resolved against
// kTestHosts. Expectations written with literal velmo.test addresses therefore hold whatever hosts
// the build itself is configured with.
const PermissionTable& test_table() {
    static const PermissionTable table = [] {
        auto built = velmo::build_permission_table(velmo::embedded_permission_manifests(), kTestHosts);
        if (!built) ADD_FAILURE() << built.error();
        return built ? std::move(*built) : PermissionTable{};
    }();
    return table;
}

// Pins the size of each manifest and its default set, then looks into two of them. The counts
// follow from the command lists: a command gives two permissions, so "core:resources" with its
// single command has 2, and "core:window" with 78 commands has 156.
TEST(PermissionTableShape, ManifestsAndTheirPermissions) {
    const auto& table = build_table();
    // An empty default_items means the manifest must have no default set at all, which is
    // different from having one with zero entries.
    struct Row {
        std::string key;
        std::size_t permissions;
        std::optional<std::size_t> default_items;
    };
    // "core" is the odd one out: it defines no permission of its own, and the 9 items of its
    // default set name the default sets of the other nine core manifests. "__app-acl__" is the
    // reverse, with 60 permissions and no default set.
    const std::vector<Row> rows = {
        {"__app-acl__", 60, std::nullopt},
        {"core", 0, 9},
        {"core:app", 30, 8},
        {"core:event", 8, 4},
        {"core:image", 10, 5},
        {"core:menu", 44, 22},
        {"core:path", 16, 8},
        {"core:resources", 2, 1},
        {"core:tray", 24, 12},
        {"core:webview", 36, 4},
        {"core:window", 156, 28},
    };
    // Equal sizes plus a successful lookup of every distinct key below prove that the two key sets
    // are the same, so an unexpected extra manifest fails here.
    ASSERT_EQ(table.manifests.size(), rows.size());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        auto it = table.manifests.find(row.key);
        // Has to be fatal, because the next lines dereference the iterator.
        ASSERT_NE(it, table.manifests.end());
        EXPECT_EQ(it->second.key, row.key);
        EXPECT_EQ(it->second.permissions.size(), row.permissions);
        // Compares presence in both directions, so a default set that appears where none is
        // expected fails as well. Being fatal, it also guards the dereferences of default_set
        // below.
        ASSERT_EQ(it->second.default_set.has_value(), row.default_items.has_value());
        if (row.default_items) {
            EXPECT_EQ(it->second.default_set->id, "default");
            EXPECT_EQ(it->second.default_set->description, "");
            EXPECT_EQ(it->second.default_set->permissions.size(), *row.default_items);
        }
    }
    const auto& core = table.manifests.at("core").default_set->permissions;
    // Vector equality makes the order count too: reordering the entries in the core manifest fails
    // this check even though the same defaults are named.
    EXPECT_EQ(core,
              (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                        "core:webview:default", "core:app:default", "core:image:default",
                                        "core:resources:default", "core:menu:default", "core:tray:default"}));

    // Each command gives an allow- and a deny- permission with '-' for '_'.
    const auto& app = table.manifests.at("__app-acl__").permissions;
    // Checked before the at() calls, which would throw on a missing key and end the test with an
    // exception instead of a readable failure.
    ASSERT_TRUE(app.count("allow-velmo-window-ctl"));
    // The permission's name is dashed but the command inside it keeps its underscores, and that
    // inner spelling is what a page call is matched against. An allow- permission fills only the
    // allow list and a deny- permission only the deny list.
    EXPECT_EQ(app.at("allow-velmo-window-ctl").allow, std::vector<std::string>{"velmo_window_ctl"});
    EXPECT_TRUE(app.at("allow-velmo-window-ctl").deny.empty());
    ASSERT_TRUE(app.count("deny-tts-speak"));
    EXPECT_EQ(app.at("deny-tts-speak").deny, std::vector<std::string>{"tts_speak"});
    EXPECT_TRUE(app.at("deny-tts-speak").allow.empty());
}

// Checks the result of resolving the capabilities: which commands are present and, for each one,
// the same four origins in the same order with the same three window patterns. A capability that
// grants a single command to fewer or more origins or windows breaks the loop below.
TEST(PermissionTableShape, ResolvedGrants) {
    const auto& table = build_table();
    EXPECT_TRUE(table.app_manifest);
    EXPECT_TRUE(table.denied.empty());
    // 30 own commands plus 92 facility commands: app 8, event 4, image 5, menu 22, path 8,
    // resources 1, tray 12, webview 4 and window 28. GrantedAndRefusedFacilityCommandsExactly
    // spells out the names behind this number.
    EXPECT_EQ(table.allowed.size(), 122u);
    for (const auto& name : kOwnCommands) EXPECT_TRUE(table.allowed.count(name)) << name;
    EXPECT_TRUE(table.allowed.count("plugin:app|shell_version"));

    const std::string platform_host = host_of(velmo::panel_address());
    ASSERT_FALSE(platform_host.empty());
    // A colon would mean a port or an IPv6 literal got into the host text. Origin patterns take a
    // bare host, and RefusesBadFiles shows that one with a port is refused when the table is
    // built.
    ASSERT_EQ(platform_host.find(':'), std::string::npos);
    for (const auto& [name, grants] : table.allowed) {
        SCOPED_TRACE(name);
        // Fatal because the checks below index grants 0 to 3 directly. The indexes also fix the
        // order: local content, platform host, second host, then subdomains of the platform
        // domain.
        ASSERT_EQ(grants.size(), 4u);
        EXPECT_EQ(grants[0].origin.kind, OriginPattern::Kind::Local);
        EXPECT_EQ(grants[1].origin.kind, OriginPattern::Kind::Host);
        EXPECT_EQ(grants[1].origin.host, platform_host);
        EXPECT_EQ(grants[2].origin.kind, OriginPattern::Kind::Host);
        EXPECT_EQ(grants[2].origin.host, velmo::second_host());
        // Unlike the two Host entries, this one stores the parent domain and matches names below
        // it. The domain itself does not match: with velmo.test, "a.b.velmo.test" passes and
        // "velmo.test" is refused.
        EXPECT_EQ(grants[3].origin.kind, OriginPattern::Kind::Subdomains);
        EXPECT_EQ(grants[3].origin.host, velmo::platform_domain());
        for (const auto& grant : grants) {
            ASSERT_EQ(grant.windows.size(), 3u);
            EXPECT_EQ(grant.windows[0].text(), "main");
            EXPECT_EQ(grant.windows[1].text(), "velmo-battle-*");
            EXPECT_EQ(grant.windows[2].text(), "private-*");
            // No grant names web views, so the window patterns alone select the caller. The
            // allowed cases in PermissionTest pass with this list empty, which shows that an empty
            // list does not block a call.
            EXPECT_TRUE(grant.webviews.empty());
        }
    }
}

// A readable sample from each facility, next to the exhaustive comparison in the test after it.
// The last two rows guard the form of the name: "window|title" lacks the "plugin:" prefix and
// "plugin:window|" has an empty command, and neither may be a key of the table.
TEST(PermissionTableShape, FacilityCommandsGrantedAndRefused) {
    const auto& table = build_table();
    struct Row {
        const char* name;
        bool granted;
    };
    const std::vector<Row> rows = {
        {"plugin:window|title", true},
        {"plugin:window|inner_size", true},
        {"plugin:window|set_title", false},
        {"plugin:window|close", false},
        {"plugin:window|create", false},
        {"plugin:webview|webview_size", true},
        {"plugin:webview|create_webview", false},
        {"plugin:app|version", true},
        {"plugin:app|app_show", false},
        {"plugin:tray|new", true},
        {"plugin:menu|set_as_help_menu_for_nsapp", true},
        {"plugin:path|resolve_directory", true},
        {"plugin:resources|close", true},
        {"plugin:event|emit_to", true},
        {"plugin:image|from_bytes", true},
        {"window|title", false},
        {"plugin:window|", false},
    };
    for (const auto& row : rows) EXPECT_EQ(table.allowed.count(row.name) == 1, row.granted) << row.name;
}

// Facility commands as the page names them: "plugin:" FACILITY "|" COMMAND.
std::set<std::string> facility_names(const char* facility, const std::vector<std::string>& commands) {
    std::set<std::string> out;
    for (const auto& command : commands) out.insert(std::string("plugin:") + facility + "|" + command);
    return out;
}

// Exactly the own names and these facility commands are granted; pages may read window state but
// never move, show, close or create windows or web views through the facilities.
TEST(PermissionTableShape, GrantedAndRefusedFacilityCommandsExactly) {
    const auto& table = build_table();
    // Starts with the bare own names; the facility names are merged in below in their full
    // "plugin:" form, so the finished set has the same spelling as the keys of table.allowed.
    std::set<std::string> granted(kOwnCommands.begin(), kOwnCommands.end());
    const std::pair<const char*, std::vector<std::string>> granted_facilities[] = {
        {"app",
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
          "supports_multiple_windows", "version", "shell_version"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu",
         {"append",
          "create_default",
          "get",
          "insert",
          "is_checked",
          "is_enabled",
          "items",
          "new",
          "popup",
          "prepend",
          "remove",
          "remove_at",
          "set_accelerator",
          "set_as_app_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_checked",
          "set_enabled",
          "set_icon",
          "set_text",
          "text"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
          "resolve_directory"}},
        {"resources", {"close"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
          "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
          "set_visible"}},
        {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window", {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
                    "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
                    "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
                    "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
                    "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
                    "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
                    "scale_factor",       "scene_identifier",   "theme",           "title"}},
    };
    // merge moves the nodes out of the temporary set that facility_names returns. A name already
    // present would stay behind in that temporary, so a duplicate in the lists above goes
    // unnoticed but does no harm to the comparison.
    for (const auto& [facility, commands] : granted_facilities)
        granted.merge(facility_names(facility, commands));

    std::set<std::string> resolved;
    for (const auto& [name, grants] : table.allowed) resolved.insert(name);
    // Comparing whole sets catches both directions: a command that lost its grant, and a newly
    // granted one nobody added to the lists here.
    EXPECT_EQ(resolved, granted);

    // Together with the granted lists these cover their facilities completely: 8 + 7 app commands,
    // 4 + 14 webview commands and 28 + 50 window commands make 15, 18 and 78, half of the 30, 36
    // and 156 permissions counted in ManifestsAndTheirPermissions. The remaining facilities have
    // no refused commands, as their defaults grant everything they list.
    const std::pair<const char*, std::vector<std::string>> refused_facilities[] = {
        {"app",
         {"app_hide", "app_show", "default_window_icon", "fetch_data_store_identifiers", "remove_data_store",
          "set_app_theme", "set_dock_visibility"}},
        {"webview",
         {"clear_all_browsing_data", "create_webview", "create_webview_window", "print", "reparent",
          "set_webview_auto_resize", "set_webview_background_color", "set_webview_focus",
          "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide",
          "webview_show"}},
        {"window",
         {"center",
          "close",
          "create",
          "destroy",
          "hide",
          "maximize",
          "minimize",
          "request_user_attention",
          "set_always_on_bottom",
          "set_always_on_top",
          "set_background_color",
          "set_badge_count",
          "set_badge_label",
          "set_closable",
          "set_content_protected",
          "set_cursor_grab",
          "set_cursor_icon",
          "set_cursor_position",
          "set_cursor_visible",
          "set_decorations",
          "set_effects",
          "set_enabled",
          "set_focus",
          "set_focusable",
          "set_fullscreen",
          "set_icon",
          "set_ignore_cursor_events",
          "set_max_size",
          "set_maximizable",
          "set_min_size",
          "set_minimizable",
          "set_overlay_icon",
          "set_position",
          "set_progress_bar",
          "set_resizable",
          "set_shadow",
          "set_simple_fullscreen",
          "set_size",
          "set_size_constraints",
          "set_skip_taskbar",
          "set_theme",
          "set_title",
          "set_title_bar_style",
          "set_visible_on_all_workspaces",
          "show",
          "start_dragging",
          "start_resize_dragging",
          "toggle_maximize",
          "unmaximize",
          "unminimize"}},
    };
    // Each refused command is one its facility's manifest knows, and it is granted nowhere.
    for (const auto& [facility, commands] : refused_facilities) {
        const auto& manifest = table.manifests.at(std::string("core:") + facility);
        for (const auto& command : commands) {
            SCOPED_TRACE(std::string(facility) + "|" + command);
            // Manifest permissions use dashes while commands use underscores, so "set_title" has
            // to be looked up as "allow-set-title".
            std::string dashed = command;
            for (char& c : dashed)
                if (c == '_') c = '-';
            // Without this lookup a misspelt command in the list would pass unnoticed, since a
            // name that does not exist is never granted either.
            ASSERT_TRUE(manifest.permissions.count("allow-" + dashed));
            EXPECT_EQ(manifest.permissions.at("allow-" + dashed).allow, std::vector<std::string>{command});
            EXPECT_FALSE(table.allowed.count(std::string("plugin:") + facility + "|" + command));
        }
    }
}

// One call to judge and its expected outcome. The members are borrowed pointers, so the strings
// behind them must outlive the call to expect_cases.
struct AllowCase {
    const char* command;
    const char* window;
    const char* address;
    bool allowed;
};

// Sends each address through page_origin_of before asking the table, so a case covers address
// parsing and the permission test together. The checks are not fatal, so one wrong case does not
// hide the ones after it.
void expect_cases(const PermissionTable& table, const std::vector<AllowCase>& cases) {
    for (const auto& c : cases) {
        auto origin = wsh::page_origin_of(c.address);
        // A web view carries its window's label.
        EXPECT_EQ(table.allows(c.command, c.window, c.window, origin), c.allowed)
            << "command '" << c.command << "' window '" << c.window << "' address '" << c.address << "'";
    }
}

// Varies one part of a call at a time, origin, then window label, then command name, while the
// other two stay at values known to pass. A refusal can then be put down to the part that changed.
TEST(PermissionTest, OriginsWindowsAndNames) {
    // Carries a path and a query on purpose: neither belongs to the origin, so they must not
    // affect the outcome.
    const char* panel = "https://www.velmo.test/app/time-horlo?standalone=1";
    expect_cases(test_table(),
                 {
                     // origins
                     {"velmo_window_ctl", "main", panel, true},
                     {"velmo_window_ctl", "main", "http://www.velmo.test/app/time-horlo", false},
                     {"velmo_window_ctl", "main", "https://www.velmo.test:8443/any#where", true},
                     {"velmo_window_ctl", "main", "https://app.velmo.test/", true},
                     {"velmo_window_ctl", "main", "https://a.b.velmo.test/x?y", true},
                     {"velmo_window_ctl", "main", "https://velmo.test/", false},
                     {"velmo_window_ctl", "main", "https://notvelmo.test/", false},
                     {"velmo_window_ctl", "main", "https://velmo.test.example/", false},
                     {"velmo_window_ctl", "main", "http://a.velmo.test/", false},
                     {"velmo_window_ctl", "main", "https://www.velmo.test@evil.example/", false},
                     {"velmo_window_ctl", "main", "https://evil.example/#www.velmo.test", false},
                     // raw text: the host as a browser reads it, never as a splitter decodes it
                     {"velmo_window_ctl", "main", "https://evil.example%2F.velmo.test/", false},
                     {"velmo_window_ctl", "main", "https://evil.example\\@www.velmo.test/", false},
                     {"velmo_window_ctl", "main", "https://evil.example%5C@www.velmo.test/",
                      true},  // user information
                     {"velmo_window_ctl", "main", "https://www.velmo.test%00.evil.example/", false},
                     {"velmo_window_ctl", "main", "https://a b.velmo.test/", false},
                     {"velmo_window_ctl", "main", "https://www.velmo.test:99999/", false},
                     {"velmo_window_ctl", "main", "https://WWW.VELMO.TEST./", false},
                     {"velmo_window_ctl", "main", "https://www%2Evelmo.test/", true},
                     {"velmo_window_ctl", "main", "app://localhost:1/index.html", false},
                     {"velmo_window_ctl", "main", "app://u@localhost/index.html", false},
                     {"velmo_window_ctl", "main", "wss://www.velmo.test/", false},
                     {"velmo_window_ctl", "main", "app://localhost/index.html", true},
                     {"velmo_window_ctl", "main", "app://localhostx/index.html", false},
                     {"velmo_window_ctl", "main", "about:blank", false},
                     {"velmo_window_ctl", "main", "", false},
                     // window labels
                     {"velmo_window_ctl", "Main", panel, false},
                     {"velmo_window_ctl", "main2", panel, false},
                     {"velmo_window_ctl", "", panel, false},
                     {"velmo_window_ctl", "velmo-game", panel, false},
                     {"tts_speak", "velmo-game", panel, false},
                     {"plugin:window|title", "velmo-game", panel, false},
                     {"velmo_window_ctl", "velmo-battle-", panel, true},
                     {"velmo_window_ctl", "velmo-battle-7", panel, true},
                     {"velmo_window_ctl", "private-x", panel, true},
                     {"velmo_window_ctl", "xprivate-x", panel, false},
                     // names exactly as sent
                     {"plugin:window|title", "main", panel, true},
                     {"plugin:window|set_title", "main", panel, false},
                     {"plugin:tray|new", "main", panel, true},
                     {"orvi_devtools", "main", panel, true},
                     {"VELMO_WINDOW_CTL", "main", panel, false},
                     {"velmo_window_ctl ", "main", panel, false},
                     {" velmo_window_ctl", "main", panel, false},
                     {"velmo_window_ct", "main", panel, false},
                     {"", "main", panel, false},
                     // the channel's own fetch is never refused
                     {"plugin:__channel|fetch", "velmo-game", "https://evil.example/", true},
                 });
}

// Repeats the main origin cases with the hosts this build really uses, so the addresses have to be
// put together at run time. The "not" + domain row shows that a subdomain must be set off by a
// dot; sharing the ending is not enough.
TEST(PermissionTest, BuildHostsOfThisBuild) {
    const std::string domain(velmo::platform_domain());
    const std::string platform = "https://" + host_of(velmo::panel_address());
    // The c_str() pointers refer to temporary strings that live until the end of this full
    // expression, which includes the whole call. Moving the list into a named variable first would
    // leave them dangling.
    expect_cases(build_table(),
                 {
                     {"velmo_window_ctl", "main", (platform + "/app/time-horlo").c_str(), true},
                     {"velmo_window_ctl", "main",
                      ("https://" + std::string(velmo::second_host()) + "/").c_str(), true},
                     {"velmo_window_ctl", "main", ("https://a." + domain + "/").c_str(), true},
                     {"velmo_window_ctl", "main", ("https://b.a." + domain + ":8443/x").c_str(), true},
                     {"velmo_window_ctl", "main", ("https://not" + domain + "/").c_str(), false},
                     {"velmo_window_ctl", "main", ("https://" + domain + ".example/").c_str(), false},
                     {"velmo_window_ctl", "main", ("http://a." + domain + "/").c_str(), false},
                     // the bare domain only as one of the two named hosts
                     {"velmo_window_ctl", "main", ("https://" + domain + "/").c_str(),
                      domain == host_of(velmo::panel_address()) || domain == velmo::second_host()},
                 });
}

// Goes through the whole table from local content. The window rule still applies there: the same
// command is refused from "velmo-game", because that label matches none of "main",
// "velmo-battle-*" and "private-*".
TEST(PermissionTest, LocalContentInMainMayCallEveryGrantedCommand) {
    const auto& table = build_table();
    const auto local = wsh::page_origin_of("app://localhost/index.html");
    // If the address were not recognised as local, the loop would be testing a remote origin, so
    // stop here.
    ASSERT_TRUE(local.local);
    for (const auto& [name, grants] : table.allowed) {
        EXPECT_TRUE(table.allows(name, "main", "main", local)) << name;
        EXPECT_FALSE(table.allows(name, "velmo-game", "velmo-game", local)) << name;
    }
}

// Shows the three shapes an origin can take. Local content sets only the flag and leaves scheme
// and host empty; a parsed address gives both in lower case, without port or user information; an
// address that does not parse leaves everything empty and so matches no grant.
TEST(PageOrigin, FromAddress) {
    struct Row {
        const char* address;
        bool local;
        const char* scheme;
        const char* host;
    };
    const std::vector<Row> rows = {
        {"app://localhost/index.html", true, "", ""},
        {"app://localhost/", true, "", ""},
        {"app://localhost", false, "app", "localhost"},
        {"https://www.velmo.test:47443/app?x=1#f", false, "https", "www.velmo.test"},
        {"HTTPS://WWW.Velmo.TEST/", false, "https", "www.velmo.test"},
        {"https://user:pw@www.velmo.test/", false, "https", "www.velmo.test"},
        {"about:blank", false, "about", ""},
        {"not an address", false, "", ""},
        {"https://evil.example%2F.velmo.test/", false, "", ""},
        {"https://evil.example\\@www.velmo.test/", false, "https", "evil.example"},
        {"https://MÜNCHEN.velmo.test/", false, "https", "xn--mnchen-3ya.velmo.test"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.address);
        auto origin = wsh::page_origin_of(row.address);
        EXPECT_EQ(origin.local, row.local);
        EXPECT_EQ(origin.scheme, row.scheme);
        EXPECT_EQ(origin.host, row.host);
    }
}

// A '*' stands for any run of characters, including none, and the rest must match exactly, with
// case, over the whole label. Without a '*' the pattern is a plain comparison, so "main" rejects
// both "mai" and "mainx".
TEST(LabelPattern, Matching) {
    struct Row {
        const char* pattern;
        const char* label;
        bool matches;
    };
    // The literal pieces must occupy separate characters, in order. "ab*ba" needs at least four
    // characters, so "aba" fails even though it starts with "ab" and ends with "ba". "a*bc*bc"
    // needs five: "abcbc" fits with both stars empty, while in "abc" the single "bc" cannot serve
    // as middle and end at once.
    const std::vector<Row> rows = {
        {"main", "main", true},
        {"main", "Main", false},
        {"main", "mai", false},
        {"main", "mainx", false},
        {"velmo-battle-*", "velmo-battle-", true},
        {"velmo-battle-*", "velmo-battle-x", true},
        {"velmo-battle-*", "velmo-battle", false},
        {"velmo-battle-*", "Velmo-battle-x", false},
        {"*", "", true},
        {"**", "anything", true},
        {"*-end", "the-end", true},
        {"*-end", "the-end-", false},
        {"a*a", "a", false},  // the two ends may not share a character
        {"a*a", "aa", true},
        {"ab*ba", "aba", false},
        {"a*b*c", "abc", true},
        {"a*b*c", "axxbyyc", true},
        {"a*b*c", "acb", false},
        {"a*bc*bc", "abcbc", true},
        {"a*bc*bc", "abc", false},
    };
    for (const auto& row : rows) {
        wsh::LabelPattern pattern(row.pattern);
        EXPECT_EQ(pattern.matches(row.label), row.matches) << row.pattern << " vs '" << row.label << "'";
    }
}

// A small table from inline files, to check what the compiled-in files never exercise.
const char* kAcl = R"({"manifest": "__app-acl__", "commands": ["cmd_a", "cmd_b"]})";

// Assembles the text of a capability file. The arguments are pasted in as they are, so each must
// already be JSON, brackets and quotes included: pass ["main"], not main. That is also what lets a
// test insert a malformed value.
std::string capability(const std::string& windows, const std::string& origins,
                       const std::string& permissions) {
    return R"({"capability": "t", "windows": )" + windows + R"(, "origins": )" + origins +
           R"(, "permissions": )" + permissions + "}";
}

// Each row breaks one thing and keeps the other parts at the ok_ values. DeniedWinsOverAllowed
// builds a table from the same window, origin and acl, which shows that these values are accepted
// when nothing else is wrong.
TEST(PermissionTableBuild, RefusesBadFiles) {
    const std::string ok_windows = R"(["main"])";
    const std::string ok_origins = R"(["local"])";
    const std::string ok_perms = R"(["allow-cmd-a"])";
    struct Row {
        const char* why;
        std::vector<std::string> files;
    };
    // "allow-cmd-c" is unknown because kAcl lists only cmd_a and cmd_b. A bare "default" without a
    // manifest prefix refers to the app manifest, and kAcl defines no default set. The last two
    // rows need no capability, as the manifests themselves are at fault.
    const std::vector<Row> rows = {
        {"not JSON", {kAcl, "{"}},
        {"neither manifest nor capability", {kAcl, R"({"x": 1})"}},
        {"empty window pattern", {kAcl, capability(R"([""])", ok_origins, ok_perms)}},
        {"window pattern with a blank", {kAcl, capability(R"(["ma in"])", ok_origins, ok_perms)}},
        {"no windows at all", {kAcl, capability("[]", ok_origins, ok_perms)}},
        {"http origin", {kAcl, capability(ok_windows, R"(["http://a.test"])", ok_perms)}},
        {"origin with a port", {kAcl, capability(ok_windows, R"(["https://a.test:443"])", ok_perms)}},
        {"origin with a path", {kAcl, capability(ok_windows, R"(["https://a.test/x"])", ok_perms)}},
        {"empty host", {kAcl, capability(ok_windows, R"(["https://"])", ok_perms)}},
        {"wildcard inside a host", {kAcl, capability(ok_windows, R"(["https://a.*.test"])", ok_perms)}},
        {"unfilled placeholder", {kAcl, capability(ok_windows, R"(["https://{nothing}"])", ok_perms)}},
        {"unknown permission", {kAcl, capability(ok_windows, ok_origins, R"(["allow-cmd-c"])")}},
        {"unknown manifest", {kAcl, capability(ok_windows, ok_origins, R"(["core:none:default"])")}},
        {"missing default set", {kAcl, capability(ok_windows, ok_origins, R"(["default"])")}},
        {"command listed twice", {R"({"manifest": "__app-acl__", "commands": ["a", "a"]})"}},
        {"manifest given twice", {kAcl, kAcl}},
    };
    for (const auto& row : rows) {
        // The views point into row.files, which outlives the build call.
        std::vector<std::string_view> views(row.files.begin(), row.files.end());
        auto built = velmo::build_permission_table(views, kTestHosts);
        // Only the refusal is checked, not the error text, so a new row with a second, accidental
        // mistake would pass for the wrong reason. Keep one defect per row.
        EXPECT_FALSE(built) << row.why;
    }
}

// cmd_b is both allowed and denied by the same capability and must be refused, while cmd_a,
// allowed in the same list, still passes. The embedded files deny nothing, as ResolvedGrants
// checks, so this rule is only exercised here.
TEST(PermissionTableBuild, DeniedWinsOverAllowed) {
    const std::string cap =
        capability(R"(["main"])", R"(["local"])", R"(["allow-cmd-a", "allow-cmd-b", "deny-cmd-b"])");
    auto built = velmo::build_permission_table({kAcl, cap}, kTestHosts);
    ASSERT_TRUE(built) << built.error();
    const auto local = wsh::page_origin_of("app://localhost/index.html");
    EXPECT_TRUE(built->allows("cmd_a", "main", "main", local));
    EXPECT_FALSE(built->allows("cmd_b", "main", "main", local));
}

// Without an "__app-acl__" manifest there is nothing to check own commands against, so local
// content may call them under any name and from any window. The exemption is narrow: remote pages
// do not get it, and facility commands still need a grant.
TEST(PermissionTableBuild, WithoutAppManifestOwnCommandsFromLocalContentGoUnchecked) {
    // The manifest key "core:thing" becomes the facility name in "plugin:thing|do", and
    // "core:thing:default" in the capability resolves through this default set to allow-do.
    const char* facility = R"({"manifest": "core:thing", "commands": ["do"], "default": ["allow-do"]})";
    const std::string cap =
        capability(R"(["main"])", R"(["https://www.velmo.test"])", R"(["core:thing:default"])");
    auto built = velmo::build_permission_table({facility, cap}, kTestHosts);
    ASSERT_TRUE(built) << built.error();
    EXPECT_FALSE(built->app_manifest);
    const auto local = wsh::page_origin_of("app://localhost/index.html");
    const auto remote = wsh::page_origin_of("https://www.velmo.test/");
    // Neither the command nor the window "other" appears in the files, so this passes through the
    // exemption alone.
    EXPECT_TRUE(built->allows("anything", "other", "other", local));
    EXPECT_FALSE(built->allows("anything", "main", "main", remote));
    // The capability names only the https origin, so local content is refused here although it may
    // call own commands freely; the next line shows that the grant itself works for the origin it
    // names.
    EXPECT_FALSE(built->allows("plugin:thing|do", "main", "main", local));
    EXPECT_TRUE(built->allows("plugin:thing|do", "main", "main", remote));
}

}  // namespace
