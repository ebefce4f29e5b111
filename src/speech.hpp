// Text-to-speech through the desktop's speech dispatcher client, `spd-say`.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wsh/result.hpp"

namespace velmo {

// Page commands (UI thread).
wsh::Result<wsh::Json> tts_speak(const std::string& text, const std::optional<std::string>& lang,
                                 std::optional<float> rate);
wsh::Result<wsh::Json> tts_stop();
wsh::Result<wsh::Json> tts_available();

// "spd-say" when `which` finds the client on the search path, nothing otherwise.
std::optional<std::string> find_spd_say();

// The client's rate option value: rate clamped to 0.1..2.0, scaled to -90..100, in 32-bit floats.
std::string rate_argument(std::optional<float> rate);
// The first 400 code points of a UTF-8 text.
std::string spoken_text(std::string_view text);
// True when the text is empty or only Unicode white space.
bool is_blank(std::string_view text);
// The language before the first '-' or '_' ("fa-IR" -> "fa").
std::string language_part(std::string_view lang);
// Arguments of the speech run after the program name.
std::vector<std::string> speak_arguments(std::string_view spoken, const std::optional<std::string>& lang,
                                         std::optional<float> rate);

}  // namespace velmo
