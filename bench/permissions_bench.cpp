// Cost of the permission test that runs before every page call; compare it with the
// invoke round trip that run_bench.py prints.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "src/permission_table.hpp"
#include "src/settings.hpp"
#include "weburl/url.hpp"
#include "wsh/permissions.hpp"

// Times the permission table's allows() on a fixed mix of calls that differ in command, window
// label and page origin. The table is built first, and a failure there ends the program with exit
// code 1 before anything is timed. Seven runs each go through the whole mix 200,000 times, and the
// sorted averages give the printed median, minimum and maximum.
int main() {
    auto table = velmo::build_permission_table();
    if (!table) {
        std::fprintf(stderr, "permission table: %s\n", table.error().c_str());
        return 1;
    }
    // The platform host and a host two labels below the platform's domain, as the build sets them.
    const auto panel = weburl::parse(velmo::panel_address());
    const wsh::PageOrigin remote{false, "https", panel ? panel->host_text() : std::string()};
    const wsh::PageOrigin sub{false, "https", "deep.sub." + std::string(velmo::platform_domain())};
    const wsh::PageOrigin local{true, "", ""};
    struct Call {
        std::string command, label;
        // Points at one of the three origins above, which outlive the list.
        const wsh::PageOrigin* origin;
    };
    const std::vector<Call> calls = {
        {"plugin:app|version", "main", &remote},     {"velmo_window_ctl", "velmo-battle-7", &sub},
        {"tts_speak", "private-x", &local},          {"plugin:window|set_title", "main", &remote},
        {"velmo_window_ctl", "velmo-game", &remote}, {"no_such_command", "main", &remote},
    };
    constexpr int kRounds = 200000;
    std::vector<double> per_call;
    std::size_t allowed = 0;
    for (int run = 0; run < 7; ++run) {
        const auto start = std::chrono::steady_clock::now();
        // The results are summed and printed at the end, so the optimiser cannot drop the timed
        // calls.
        for (int i = 0; i < kRounds; ++i)
            for (const auto& c : calls) allowed += table->allows(c.command, c.label, c.label, *c.origin);
        const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
        // Six calls by 200,000 rounds make 1,200,000 tests a run, so 120 ms spent comes out as 100
        // ns each.
        per_call.push_back(spent.count() / (kRounds * calls.size()));
    }
    std::sort(per_call.begin(), per_call.end());
    std::printf(
        "permission test: median %.1f ns per call (min %.1f, max %.1f) over %zu calls a run; %zu allowed\n",
        per_call[per_call.size() / 2], per_call.front(), per_call.back(), kRounds * calls.size(), allowed);
    return 0;
}
