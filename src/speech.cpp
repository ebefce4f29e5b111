#include "src/speech.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "src/proc.hpp"

namespace velmo {

namespace {

constexpr const char* kClient = "spd-say";
constexpr std::size_t kMaxCodePoints = 400;

struct TtsAvailableCache {
    bool probed = false;
    bool available = false;
};
// Only the UI thread touches it.
TtsAvailableCache TTS_AVAILABLE_CACHE;

void cancel_speech(const std::string& client) {
    (void)proc::run_and_wait({client, "-C"}, proc::Streams::Inherit);
}

}  // namespace

std::optional<std::string> find_spd_say() {
    auto status = proc::run_and_wait({"which", kClient}, proc::Streams::QuietOutput);
    if (status && *status == 0) return std::string(kClient);
    return std::nullopt;
}

std::string rate_argument(std::optional<float> rate) {
    float r = rate.value_or(1.0f);
    if (std::isnan(r)) r = 1.0f;
    const float low = 0.1f;
    const float high = 2.0f;
    const float clamped = r < low ? low : (r > high ? high : r);
    const float scaled = (clamped - 1.0f) * 100.0f;
    return std::to_string(std::lround(scaled));
}

std::string spoken_text(std::string_view text) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0) == 0x80) continue;  // continuation byte
        if (seen == kMaxCodePoints) return std::string(text.substr(0, i));
        ++seen;
    }
    return std::string(text);
}

bool is_blank(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto chunk = static_cast<int32_t>(std::min<std::size_t>(4, text.size() - i));
        int32_t used = 0;
        UChar32 c = 0;
        U8_NEXT(bytes + i, used, chunk, c);
        if (c < 0 || !u_isUWhiteSpace(c)) return false;
        i += static_cast<std::size_t>(used);
    }
    return true;
}

std::string language_part(std::string_view lang) {
    return std::string(lang.substr(0, lang.find_first_of("-_")));
}

std::vector<std::string> speak_arguments(std::string_view spoken, const std::optional<std::string>& lang,
                                         std::optional<float> rate) {
    std::vector<std::string> args{"-r", rate_argument(rate)};
    if (lang) {
        args.emplace_back("-l");
        args.push_back(language_part(*lang));
    }
    // Ends the client's options, so a text starting with '-' is spoken, not parsed.
    args.emplace_back("--");
    args.emplace_back(spoken);
    return args;
}

wsh::Result<wsh::Json> tts_available() {
    if (!TTS_AVAILABLE_CACHE.probed) {
        TTS_AVAILABLE_CACHE.available = find_spd_say().has_value();
        TTS_AVAILABLE_CACHE.probed = true;
    }
    return wsh::Json(TTS_AVAILABLE_CACHE.available);
}

wsh::Result<wsh::Json> tts_stop() {
    if (auto client = find_spd_say()) cancel_speech(*client);
    return wsh::Json(nullptr);
}

wsh::Result<wsh::Json> tts_speak(const std::string& text, const std::optional<std::string>& lang,
                                 std::optional<float> rate) {
    auto client = find_spd_say();
    if (!client) return wsh::fail("no tts backend");
    const std::string spoken = spoken_text(text);
    if (is_blank(spoken)) return wsh::Json(nullptr);
    // A new text always interrupts the one being spoken.
    cancel_speech(*client);
    std::vector<std::string> argv{*client};
    auto args = speak_arguments(spoken, lang, rate);
    argv.insert(argv.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
    auto started = proc::start_unwaited(argv, proc::Streams::QuietOutput);
    if (!started) return wsh::fail(started.error());
    return wsh::Json(nullptr);
}

}  // namespace velmo
