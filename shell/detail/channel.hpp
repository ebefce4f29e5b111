// The invoke channel between a page and the layer: script messages with a reply.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/invoke.hpp"
#include "shell/result.hpp"

namespace wsh::detail {

class AppImpl;
class WindowImpl;

// The name of the page's message handler (window.webkit.messageHandlers[NAME]).
inline constexpr std::string_view kMessageHandler = "shellIpc";

// A fresh per-launch key: 128 random bits as 32 lower-case hex digits.
Result<std::string> make_channel_key();

// Compares without an early exit, so the time taken says nothing about the key.
bool key_matches(std::string_view expected, std::string_view given);

// The value handed back to the page script: {"ok":true,"v":...} or {"ok":false,"e":"..."}.
std::string answer_json(bool ok, const std::string& body);

struct ScriptNames {
    std::string api;
    std::string internals;
    std::string key;
    std::string handler;
};

// Replaces {{API}}, {{INTERNALS}}, {{KEY}} and {{HANDLER}} in a page script.
std::string fill_placeholders(std::string script, const ScriptNames& names);

// True for a name usable as a global of the page (letters, digits, '_' and '$', not starting
// with a digit).
bool valid_global_name(std::string_view name);

// A page call as read from a message, before any test but the key's.
struct PageCall {
    std::string command;
    Payload args;
};

enum class MessageFault { WrongKey, Malformed };

// Strict standard base64 (with padding); nothing for any other text.
std::optional<Bytes> decode_base64(std::string_view text);

// Reads the fields of a message already taken apart. The args come as JSON text (`json`) or,
// for a byte payload, as base64 text (`base64`): script messages cannot carry an ArrayBuffer.
tl::expected<PageCall, MessageFault> read_call(std::string_view expected_key,
                                               const std::optional<std::string>& key,
                                               const std::optional<std::string>& command,
                                               const std::optional<std::string>& json,
                                               const std::optional<std::string>& base64);

// Registers the message handler on a web view's content manager (UI thread).
void attach_channel(AppImpl& app, WebKitUserContentManager* content, std::weak_ptr<WindowImpl> window);

// Hands an allowed-or-not call on: permission test, facility or invoke handler (UI thread).
void route_call(AppImpl& app, const std::shared_ptr<WindowImpl>& window, const std::string& address,
                PageCall call, Reply reply);

}  // namespace wsh::detail
