// The invoke channel between a page and the layer: script messages with a reply.
#pragma once

#include <webkit2/webkit2.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "wsh/invoke.hpp"
#include "wsh/result.hpp"

namespace wsh::detail {

class AppImpl;
class WindowImpl;

// The name of the page's message handler (window.webkit.messageHandlers[NAME]).
inline constexpr std::string_view kMessageHandler = "shellIpc";

// A fresh call key: 128 random bits as 32 lower-case hex digits. Each window has its own.
Result<std::string> make_channel_key();

// Compares without an early exit, so the time taken says nothing about the key.
bool key_matches(std::string_view expected, std::string_view given);

// The text handed back to the page script, which parses it itself:
// {"ok":true,"v":...} or {"ok":false,"e":"..."}.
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

// A page posts one string per call:
//   KEY KIND LENGTH ':' COMMAND BODY
// KEY is the window's call key, KIND 'j' (BODY is the arguments as JSON text) or 'b' (BODY is a
// byte payload in base64: script messages cannot carry an ArrayBuffer), LENGTH the command's
// length in UTF-16 code units, in decimal. The head up to ':' is ASCII, so its code units and
// bytes are the same; it is read first, so a wrong key costs nothing but the head.
// KIND 'l' comes only as the first element of an array [MESSAGE, KEY1, TEXT1, KEY2, TEXT2, ...]:
// BODY is a JSON object that holds null under each KEYn, and TEXTn is that argument's value. The
// page sends long texts so, as its own strings: WebKit carries them without a JSON text around
// them to build, copy and read.
struct MessageHead {
    std::string_view key;
    char kind = 'j';
    std::size_t command_units = 0;
    std::size_t size = 0;  // of the head, up to and including ':'
};

// The most texts one call lifts out of its arguments.
inline constexpr std::size_t kMaxLiftedTexts = 64;

// The longest head there is: key, kind, ten digits and ':'.
inline constexpr std::size_t kMaxHead = 32 + 1 + 10 + 1;

// Reads the head at the start of `text`; nothing when it has none.
std::optional<MessageHead> read_head(std::string_view text);

// The byte length of the first `units` UTF-16 code units of the UTF-8 `text` (a code point of
// four bytes counts two), or nothing when `text` is shorter or would be cut inside a character.
std::optional<std::size_t> utf8_units_prefix(std::string_view text, std::size_t units);

enum class MessageFault { WrongKey, Malformed };

// A message read up to its arguments, which stay unread until the call is admitted.
struct MessageCall {
    std::string command;
    char kind = 'j';
    std::string_view body;  // into the message text
};

// Reads a whole message: the key first (a wrong one ends it there), then the command.
tl::expected<MessageCall, MessageFault> read_message(std::string_view expected_key, std::string_view text);

// Pages never need JSON nested this deep; deeper text is refused before it is parsed.
inline constexpr std::size_t kMaxJsonDepth = 512;

// True when arrays and objects in the JSON text nest deeper than `limit` (brackets inside
// strings do not count). Reads the text once, without parsing it.
bool nested_deeper_than(std::string_view json, std::size_t limit);

// Strict standard base64 (with padding); nothing for any other text.
std::optional<Bytes> decode_base64(std::string_view text);

enum class ArgsFault { Malformed, TooDeep };

// The arguments of an admitted call from its body.
tl::expected<Payload, ArgsFault> read_args(char kind, std::string_view body);

// The page's text for arguments nested too deep.
std::string too_deep_text(std::string_view command);

// Whether dropped messages get a line of their own: the first few do, and after them one line
// a minute says how many there were. Never names a key.
class DropCounter {
public:
    static constexpr std::size_t kLinesOfTheirOwn = 3;

    // Counts a drop; true when it gets a line of its own.
    bool note();
    // The drops since the last call that had no line of their own; starts counting afresh.
    std::size_t take_unlogged();

private:
    std::size_t logged_ = 0;
    std::size_t unlogged_ = 0;
};

// Puts the texts of a lifted call, [message, key, text, key, text, ...], in the places its JSON
// arguments hold for them (a null under each key); false for anything else, an empty text included.
bool put_lifted_texts(JSCValue* array, Payload& args);

// A page call as read from a message and admitted, with the page it was admitted for.
struct PageCall {
    std::string command;
    Payload args;
    std::string page;
    std::uint64_t page_serial = 0;
};

// Registers the message handler on a web view's content manager (UI thread); the window's page
// script must carry `key`.
void attach_channel(AppImpl& app, WebKitUserContentManager* content, std::weak_ptr<WindowImpl> window,
                    std::string key);

// True when the page at `address` in `window` may call `command` at all (UI thread).
bool call_admitted(const AppImpl& app, const WindowImpl& window, const std::string& address,
                   std::string_view command);

// Hands an admitted call on to its facility or the invoke handler (UI thread).
void route_call(AppImpl& app, const std::shared_ptr<WindowImpl>& window, PageCall call, Reply reply);

}  // namespace wsh::detail
