#include "src/remote_desktop.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <system_error>

#include "src/proc.hpp"

namespace velmo {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNotThePanel = "not the remote-desktop app";
constexpr const char* kBadPassword = "bad password";
constexpr const char* kNoEngine = "engine not installed";

constexpr const char* kEngineName = "velmoremotedesktop";
constexpr std::size_t kMinPasswordChars = 8;
constexpr std::size_t kMaxPasswordBytes = 128;

// One code point of `text` at `at`; ill-formed input reads as U+FFFD. Advances `at`.
UChar32 next_code_point(std::string_view text, std::size_t& at) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto chunk = static_cast<int32_t>(std::min<std::size_t>(U8_MAX_LENGTH, text.size() - at));
    int32_t used = 0;
    UChar32 c = 0;
    U8_NEXT(bytes + at, used, chunk, c);
    at += static_cast<std::size_t>(used);
    return c < 0 ? 0xFFFD : c;
}

void append_utf8(std::string& out, UChar32 c) {
    std::uint8_t buffer[U8_MAX_LENGTH];
    int32_t length = 0;
    UBool error = false;
    U8_APPEND(buffer, length, U8_MAX_LENGTH, c, error);
    if (!error) out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

// The first code point after leading Unicode white space, or none for a blank line.
std::optional<UChar32> first_visible(std::string_view line) {
    std::size_t at = 0;
    while (at < line.size()) {
        const UChar32 c = next_code_point(line, at);
        if (!u_isUWhiteSpace(c)) return c;
    }
    return std::nullopt;
}

// The line that holds the engine's object: the first whose first visible character is "{".
std::string_view object_line(std::string_view output) {
    std::size_t start = 0;
    while (start <= output.size()) {
        const std::size_t end = std::min(output.find('\n', start), output.size());
        std::string_view line = output.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (first_visible(line) == UChar32('{')) return line;
        start = end + 1;
    }
    return "{}";
}

std::optional<fs::path> running_program() {
    std::error_code error;
    fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return program;
}

}  // namespace

bool is_remote_desktop_panel(std::string_view panel_address) {
    return panel_address.find("/app/remote-desktop") != std::string_view::npos;
}

std::vector<fs::path> engine_candidates(const std::optional<fs::path>& program) {
    std::vector<fs::path> candidates;
    if (program && program->has_parent_path())
        candidates.push_back(program->parent_path() / "engine" / kEngineName);
    candidates.emplace_back("/opt/velmo-remote-desktop/velmoremotedesktop");
    candidates.emplace_back("/usr/bin/velmoremotedesktop");
    return candidates;
}

std::optional<fs::path> find_engine(const std::vector<fs::path>& candidates) {
    for (const auto& candidate : candidates) {
        std::error_code error;
        const auto status = fs::status(candidate, error);
        if (!error && fs::is_regular_file(status)) return candidate;
    }
    return std::nullopt;
}

std::optional<fs::path> find_engine() {
    return find_engine(engine_candidates(running_program()));
}

std::string decoded_trimmed(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t kept_from = std::string::npos;  // where the first visible code point starts in `out`
    std::size_t kept_to = 0;                    // where the last visible code point ends
    std::size_t at = 0;
    while (at < bytes.size()) {
        const UChar32 c = next_code_point(bytes, at);
        const bool blank = u_isUWhiteSpace(c);
        if (!blank && kept_from == std::string::npos) kept_from = out.size();
        append_utf8(out, c);
        if (!blank) kept_to = out.size();
    }
    if (kept_from == std::string::npos) return {};
    return out.substr(kept_from, kept_to - kept_from);
}

wsh::Result<std::string> run_engine(const fs::path& engine, const std::string& argument) {
    auto run = proc::run_captured({engine.string(), argument}, {{"APPDIR", engine.parent_path().string()}},
                                  proc::ErrorOutput::Discard);
    if (!run) return wsh::fail(run.error());
    return decoded_trimmed(run->out);
}

wsh::Json engine_info(std::string_view output) {
    wsh::Json info = wsh::Json::parse(object_line(output), nullptr, /*allow_exceptions=*/false);
    if (!info.is_object()) info = wsh::Json::object();
    info["installed"] = true;
    const auto service = info.find("service");
    if (service == info.end() || !service->is_boolean() || !service->get<bool>()) info["id"] = nullptr;
    return info;
}

bool password_acceptable(std::string_view password) {
    const auto chars = std::count_if(password.begin(), password.end(), [](char byte) {
        return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
    });
    if (static_cast<std::size_t>(chars) < kMinPasswordChars) return false;
    if (password.size() > kMaxPasswordBytes) return false;
    // The engine's interface is a command line: quotes break it, and a NUL would cut the
    // password short without anyone noticing.
    return password.find_first_of(std::string_view("\"'\0", 3)) == std::string_view::npos;
}

wsh::Result<wsh::Json> velmo_rd_info(std::string_view panel_address) {
    if (!is_remote_desktop_panel(panel_address)) return wsh::fail(kNotThePanel);
    const auto engine = find_engine();
    if (!engine) return wsh::Json{{"installed", false}};
    auto output = run_engine(*engine, "--velmo-info");
    if (!output) return wsh::fail(output.error());
    return engine_info(*output);
}

wsh::Result<wsh::Json> velmo_rd_start(std::string_view panel_address) {
    if (!is_remote_desktop_panel(panel_address)) return wsh::fail(kNotThePanel);
    // Whether the unit started is the service's business; only a failure to run systemctl counts.
    auto run = proc::run_and_wait({"systemctl", "--user", "start", "velmo-remote-desktop.service"},
                                  proc::Streams::Inherit);
    if (!run) return wsh::fail(run.error());
    return nullptr;
}

wsh::Result<wsh::Json> velmo_rd_new_password(std::string_view panel_address) {
    if (!is_remote_desktop_panel(panel_address)) return wsh::fail(kNotThePanel);
    const auto engine = find_engine();
    if (!engine) return wsh::fail(kNoEngine);
    auto output = run_engine(*engine, "--velmo-new-password");
    if (!output) return wsh::fail(output.error());
    return nullptr;
}

wsh::Result<wsh::Json> velmo_rd_set_password(std::string_view panel_address, const std::string& password) {
    if (!is_remote_desktop_panel(panel_address)) return wsh::fail(kNotThePanel);
    if (!password_acceptable(password)) return wsh::fail(kBadPassword);
    const auto engine = find_engine();
    if (!engine) return wsh::fail(kNoEngine);
    // The engine takes the password as an argument, so it is on pkexec's command line while the
    // prompt is open. A dismissed prompt is the user's answer, not a failure.
    auto run =
        proc::run_and_wait({"pkexec", engine->string(), "--password", password}, proc::Streams::Inherit);
    if (!run) return wsh::fail(run.error());
    return nullptr;
}

}  // namespace velmo
