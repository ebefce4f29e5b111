#include "detail/channel.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <typeinfo>
#include <utility>

#include "detail/app_impl.hpp"
#include "detail/json_parse.hpp"
#include "detail/json_text.hpp"
#include "detail/window_impl.hpp"
#include "wsh/permissions.hpp"
#include "wsh/signals.hpp"
#include "wsh/ui.hpp"

namespace wsh::detail {

Result<std::string> make_channel_key() {
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("cannot read random bytes for the invoke key");
        }
        got += static_cast<std::size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string key;
    key.reserve(32);
    for (unsigned char b : bytes) {
        key.push_back(kHex[b >> 4]);
        key.push_back(kHex[b & 0xf]);
    }
    return key;
}

bool key_matches(std::string_view expected, std::string_view given) {
    if (expected.empty() || given.size() != expected.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < expected.size(); ++i)
        diff |= static_cast<unsigned char>(expected[i] ^ given[i]);
    return diff == 0;
}

std::string answer_json(bool ok, const std::string& body) {
    if (ok) return R"({"ok":true,"v":)" + body + "}";
    return compact_json(Json{{"ok", false}, {"e", body}});
}

std::string fill_placeholders(std::string script, const ScriptNames& names) {
    const std::pair<std::string_view, const std::string*> fills[] = {
        {"{{API}}", &names.api},
        {"{{INTERNALS}}", &names.internals},
        {"{{KEY}}", &names.key},
        {"{{HANDLER}}", &names.handler},
    };
    for (const auto& [mark, value] : fills) {
        std::size_t at = 0;
        while ((at = script.find(mark, at)) != std::string::npos) {
            script.replace(at, mark.size(), *value);
            at += value->size();
        }
    }
    return script;
}

bool valid_global_name(std::string_view name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    for (unsigned char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == '$';
        if (!ok) return false;
    }
    return true;
}

std::optional<MessageHead> read_head(std::string_view text) {
    constexpr std::size_t kKey = 32;
    if (text.size() < kKey + 3) return std::nullopt;
    MessageHead head;
    head.key = text.substr(0, kKey);
    head.kind = text[kKey];
    if (head.kind != 'j' && head.kind != 'b' && head.kind != 'l') return std::nullopt;
    std::size_t at = kKey + 1;
    const std::size_t digits_end = std::min(text.size(), kMaxHead - 1);
    std::size_t units = 0;
    const std::size_t first_digit = at;
    while (at < digits_end && text[at] >= '0' && text[at] <= '9') units = units * 10 + (text[at++] - '0');
    if (at == first_digit || at >= text.size() || text[at] != ':') return std::nullopt;
    head.command_units = units;
    head.size = at + 1;
    return head;
}

std::optional<std::size_t> utf8_units_prefix(std::string_view text, std::size_t units) {
    std::size_t at = 0;
    while (units > 0) {
        if (at >= text.size()) return std::nullopt;
        const unsigned char lead = static_cast<unsigned char>(text[at]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
        const std::size_t weight = length == 4 ? 2 : 1;
        if (weight > units || at + length > text.size()) return std::nullopt;
        at += length;
        units -= weight;
    }
    return at;
}

tl::expected<MessageCall, MessageFault> read_message(std::string_view expected_key, std::string_view text) {
    const auto head = read_head(text);
    // Without a head there is no key: the message counts as sent without one.
    if (!head || !key_matches(expected_key, head->key)) return tl::unexpected(MessageFault::WrongKey);
    const std::string_view rest = text.substr(head->size);
    const auto command = utf8_units_prefix(rest, head->command_units);
    if (!command) return tl::unexpected(MessageFault::Malformed);
    return MessageCall{std::string(rest.substr(0, *command)), head->kind, rest.substr(*command)};
}

bool nested_deeper_than(std::string_view json, std::size_t limit) {
    std::size_t depth = 0;
    const char* at = json.data();
    const char* const end = at + json.size();
    while (at < end) {
        const char c = *at++;
        if (c == '"') {
            // To the closing quote: one not escaped by an odd run of backslashes.
            for (;;) {
                const void* quote = std::memchr(at, '"', static_cast<std::size_t>(end - at));
                if (!quote) return false;
                const char* q = static_cast<const char*>(quote);
                std::size_t slashes = 0;
                while (q - slashes > at && q[-1 - static_cast<std::ptrdiff_t>(slashes)] == '\\') ++slashes;
                at = q + 1;
                if (slashes % 2 == 0) break;
            }
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

std::optional<Bytes> decode_base64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const bool digit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '+' || c == '/';
        // Padding only as the last one or two characters.
        const bool pad = c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text[i + 1] == '=');
        if (!digit && !pad) return std::nullopt;
    }
    if (text.empty()) return Bytes();
    const std::string copy(text);
    gsize size = 0;
    guchar* raw = g_base64_decode(copy.c_str(), &size);
    Bytes bytes(raw, raw + size);
    g_free(raw);
    return bytes;
}

tl::expected<Payload, ArgsFault> read_args(char kind, std::string_view body) {
    Payload args;
    if (kind == 'b') {
        auto bytes = decode_base64(body);
        if (!bytes) return tl::unexpected(ArgsFault::Malformed);
        args.value = std::move(*bytes);
        return args;
    }
    if (nested_deeper_than(body, kMaxJsonDepth)) return tl::unexpected(ArgsFault::TooDeep);
    auto parsed = parse_json(body);
    if (!parsed) return tl::unexpected(ArgsFault::Malformed);
    args.value = std::move(*parsed);
    return args;
}

std::string too_deep_text(std::string_view command) {
    return "invalid args for command `" + std::string(command) + "`: nested deeper than " +
           std::to_string(kMaxJsonDepth) + " levels";
}

bool DropCounter::note() {
    if (logged_ < kLinesOfTheirOwn) {
        ++logged_;
        return true;
    }
    ++unlogged_;
    return false;
}

std::size_t DropCounter::take_unlogged() {
    return std::exchange(unlogged_, 0);
}

namespace {

// Replies the layer will never give stay referenced, so the page's promise never settles.
// Only the newest are kept; an older one let go settles as undefined, which the page API ignores.
constexpr std::size_t kHeldReplies = 256;

void hold_unanswered(WebKitScriptMessageReply* reply) {
    static std::deque<WebKitScriptMessageReply*> held;
    held.push_back(webkit_script_message_reply_ref(reply));
    if (held.size() > kHeldReplies) {
        webkit_script_message_reply_unref(held.front());
        held.pop_front();
    }
}

// The native reply of one call; let go on the UI thread only.
struct NativeReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;

    NativeReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
    NativeReply(const NativeReply&) = delete;
    NativeReply& operator=(const NativeReply&) = delete;

    static void release(WebKitScriptMessageReply* reply, JSCContext* context) {
        if (reply) webkit_script_message_reply_unref(reply);
        if (context) g_object_unref(context);
    }

    void answer(bool ok, const std::string& body) {
        if (!reply) return;
        // A string the page script parses with the JSON.parse it captured: parsing defines the
        // answer's properties, so no setter the page put on a prototype sees them.
        const std::string text = answer_json(ok, body);
        JSCValue* value = jsc_value_new_string(context, text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
        release(reply, context);
        reply = nullptr;
        context = nullptr;
    }

    ~NativeReply() {
        if (!reply) return;
        if (ui::is_ui_thread()) {
            release(reply, context);
            return;
        }
        auto* r = reply;
        auto* c = context;
        (void)ui::queue([r, c] { release(r, c); });
    }
};

// A value of the reply context, let go with its owner.
struct OwnedValue {
    JSCValue* value;
    explicit OwnedValue(JSCValue* v) : value(v) {}
    OwnedValue(const OwnedValue&) = delete;
    OwnedValue& operator=(const OwnedValue&) = delete;
    ~OwnedValue() {
        if (value) g_object_unref(value);
    }
    bool is_string() const { return value && jsc_value_is_string(value); }
};

// The "length" property of a string or an array; 0 when it cannot be read.
double length_of(JSCValue* value) {
    const OwnedValue length(jsc_value_object_get_property(value, "length"));
    return length.value ? jsc_value_to_double(length.value) : 0;
}

// The UTF-8 text of a string value, held as JavaScriptCore hands it over (a long call's
// arguments are not copied again). Read with its length: a NUL inside must not cut it short.
class ValueText {
public:
    explicit ValueText(JSCValue* value) : bytes_(value ? jsc_value_to_string_as_bytes(value) : nullptr) {}
    ValueText(ValueText&& other) noexcept : bytes_(std::exchange(other.bytes_, nullptr)) {}
    ValueText& operator=(ValueText&& other) noexcept {
        std::swap(bytes_, other.bytes_);
        return *this;
    }
    ~ValueText() {
        if (bytes_) g_bytes_unref(bytes_);
    }

    std::string_view view() const {
        if (!bytes_) return {};
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes_, &size));
        return data ? std::string_view(data, size) : std::string_view();
    }

private:
    GBytes* bytes_ = nullptr;
};

// Code units [from, to) of a string value, cut by the string's own slice (the reply context's,
// which no page can reach); to the end when `to` is not given.
ValueText slice_of(JSCValue* value, std::size_t from, std::optional<std::size_t> to = std::nullopt) {
    const OwnedValue piece(to ? jsc_value_object_invoke_method(value, "slice", G_TYPE_INT,
                                                               static_cast<gint>(from), G_TYPE_INT,
                                                               static_cast<gint>(*to), G_TYPE_NONE)
                              : jsc_value_object_invoke_method(value, "slice", G_TYPE_INT,
                                                               static_cast<gint>(from), G_TYPE_NONE));
    return ValueText(piece.is_string() ? piece.value : nullptr);
}

// Messages up to this many code units are read whole; longer ones piece by piece, so that one
// that is refused costs no copy of its arguments.
constexpr std::size_t kReadWhole = 64 * 1024;

// A message read as far as the call's admission needs: the key, then the command.
struct Message {
    std::string command;
    char kind = 'j';
    bool read_whole = false;
    ValueText whole{nullptr};  // the text, when it was read whole
    std::size_t body_at = 0;   // where the body starts: in bytes of `whole`, else in code units
};

tl::expected<Message, MessageFault> read_for_admission(JSCValue* value, std::string_view key) {
    if (!value || !jsc_value_is_string(value)) return tl::unexpected(MessageFault::Malformed);
    const double length = length_of(value);
    Message message;
    if (length <= static_cast<double>(kReadWhole)) {
        message.read_whole = true;
        message.whole = ValueText(value);
        auto call = read_message(key, message.whole.view());
        if (!call) return tl::unexpected(call.error());
        message.command = std::move(call->command);
        message.kind = call->kind;
        message.body_at = static_cast<std::size_t>(call->body.data() - message.whole.view().data());
        return message;
    }
    const ValueText head_text = slice_of(value, 0, kMaxHead);
    const auto head = read_head(head_text.view());
    if (!head || !key_matches(key, head->key)) return tl::unexpected(MessageFault::WrongKey);
    const std::size_t body_at = head->size + head->command_units;
    if (static_cast<double>(body_at) > length) return tl::unexpected(MessageFault::Malformed);
    message.command = std::string(slice_of(value, head->size, body_at).view());
    message.kind = head->kind;
    message.body_at = body_at;
    return message;
}

std::size_t array_length(JSCValue* array) {
    const double n = length_of(array);
    return n >= 0 && n <= static_cast<double>(kMaxLiftedTexts * 2 + 1) ? static_cast<std::size_t>(n) : 0;
}

}  // namespace

bool put_lifted_texts(JSCValue* array, Payload& args) {
    Json* object = std::get_if<Json>(&args.value);
    const std::size_t length = array_length(array);
    if (!object || !object->is_object() || length < 3 || length % 2 == 0) return false;
    for (std::size_t at = 1; at < length; at += 2) {
        const OwnedValue key(jsc_value_object_get_property_at_index(array, static_cast<guint>(at)));
        const OwnedValue text(jsc_value_object_get_property_at_index(array, static_cast<guint>(at + 1)));
        if (!key.is_string() || !text.is_string()) return false;
        const ValueText key_text(key.value), text_text(text.value);
        const auto place = object->find(std::string(key_text.view()));
        // The page lifts long texts only; one that reads empty could not be read as UTF-8.
        if (place == object->end() || !place->is_null() || text_text.view().empty()) return false;
        *place = std::string(text_text.view());
    }
    return true;
}

namespace {

// Dropped messages: a line each for the first few, then a count once a minute.
void log_drop(MessageFault fault) {
    static DropCounter counter;
    static bool counting = false;
    if (counter.note()) {
        // Naming neither the key that was sent nor the one expected.
        std::fprintf(stderr, fault == MessageFault::WrongKey
                                 ? "invoke: dropped a call with a wrong or missing key\n"
                                 : "invoke: dropped a malformed call\n");
        std::fflush(stderr);
        return;
    }
    if (counting) return;
    counting = true;
    g_timeout_add_seconds(
        60,
        [](gpointer) -> gboolean {
            const std::size_t dropped = counter.take_unlogged();
            if (dropped == 0) {
                counting = false;
                return G_SOURCE_REMOVE;
            }
            std::fprintf(stderr, "invoke: dropped %zu more calls in the last minute\n", dropped);
            std::fflush(stderr);
            return G_SOURCE_CONTINUE;
        },
        nullptr);
}

struct ChannelLink {
    AppImpl* app;
    std::weak_ptr<WindowImpl> window;
    std::string key;
};

void take_message(const ChannelLink& link, JSCValue* value, WebKitScriptMessageReply* reply) {
    auto window = link.window.lock();
    if (!window || !window->alive()) {
        hold_unanswered(reply);
        return;
    }
    // A call whose long texts travel beside its message: [message, key, text, ...]. Anything in
    // that shape that is not such a call is malformed, as every array was before.
    const bool lifted = value && jsc_value_is_array(value);
    const OwnedValue first(lifted ? jsc_value_object_get_property_at_index(value, 0) : nullptr);
    JSCValue* const text = lifted ? first.value : value;  // the message's own string
    auto message = read_for_admission(text, link.key);
    if (message && (message->kind == 'l') != lifted) message = tl::unexpected(MessageFault::Malformed);
    if (!message && lifted) message = tl::unexpected(MessageFault::Malformed);
    if (!message) {
        log_drop(message.error());
        hold_unanswered(reply);
        return;
    }
    auto native = std::make_shared<NativeReply>(reply, jsc_value_get_context(value));
    Reply answer([native](bool ok, std::string body) { native->answer(ok, body); });
    std::string& command = message->command;
    // The page is taken once, with its serial: what the table judges is what the call carries on.
    std::string page = window->current_address();
    const std::uint64_t serial = window->page_serial();
    if (!call_admitted(*link.app, *window, page, command)) {
        answer.err("Command " + command + " not allowed by ACL");
        return;
    }
    // Only now are the arguments read and parsed.
    const ValueText rest = message->read_whole ? ValueText(nullptr) : slice_of(text, message->body_at);
    const std::string_view body =
        message->read_whole ? message->whole.view().substr(message->body_at) : rest.view();
    auto args = read_args(message->kind, body);
    if (!args) {
        if (args.error() == ArgsFault::TooDeep) return answer.err(too_deep_text(command));
        log_drop(MessageFault::Malformed);
        hold_unanswered(reply);
        return;
    }
    if (lifted && !put_lifted_texts(value, *args)) {
        log_drop(MessageFault::Malformed);
        hold_unanswered(reply);
        return;
    }
    route_call(*link.app, window, PageCall{std::move(command), std::move(*args), std::move(page), serial},
               std::move(answer));
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
    try {
        take_message(*static_cast<ChannelLink*>(data), message, reply);
    } catch (const std::exception& e) {
        // Out of memory reading a huge call, say: the page gets no answer, the loop goes on.
        std::fprintf(stderr, "invoke: could not read a call (%s)\n", typeid(e).name());
        std::fflush(stderr);
    } catch (...) {
        std::fprintf(stderr, "invoke: could not read a call\n");
        std::fflush(stderr);
    }
    return TRUE;
}

}  // namespace

namespace {

// The origin of a shown page; calls come from the same page again and again, so its address is
// parsed once (UI thread only).
const PageOrigin& origin_of_shown(const std::string& address) {
    static std::string last;
    static PageOrigin origin = page_origin_of(last);
    if (address != last) {
        origin = page_origin_of(address);
        last = address;
    }
    return origin;
}

}  // namespace

bool call_admitted(const AppImpl& app, const WindowImpl& window, const std::string& address,
                   std::string_view command) {
    return command == kChannelFetchCommand ||
           app.context().permissions.allows(command, window.label(), window.label(),
                                            origin_of_shown(address));
}

void route_call(AppImpl& app, const std::shared_ptr<WindowImpl>& window, PageCall call, Reply reply) {
    const std::string& command = call.command;
    Invoke invoke{command, std::move(call.args), window, &app, reply, std::move(call.page), call.page_serial};
    try {
        constexpr std::string_view kPlugin = "plugin:";
        if (std::string_view(command).starts_with(kPlugin)) {
            const std::string_view rest = std::string_view(command).substr(kPlugin.size());
            const auto bar = rest.find('|');
            const std::string_view name = rest.substr(0, bar);
            const std::string_view sub =
                bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
            Facility* facility = app.facility(name);
            if (!facility) {
                reply.err("plugin " + std::string(name) + " not found");
                return;
            }
            facility->handle(sub, invoke);
            return;
        }
        if (!app.handler() || !app.handler()(invoke)) reply.err("Command " + command + " not found");
    } catch (const std::exception& e) {
        // An exception's text may carry what the page sent: the log gets its kind, the page a
        // fixed text. The name passed the permission table, so it is one the program knows.
        std::fprintf(stderr, "invoke: %s threw %s\n", command.c_str(), typeid(e).name());
        std::fflush(stderr);
        reply.err(command + ": internal error");
    } catch (...) {
        std::fprintf(stderr, "invoke: %s threw\n", command.c_str());
        std::fflush(stderr);
        reply.err(command + ": internal error");
    }
}

void attach_channel(AppImpl& app, WebKitUserContentManager* content, std::weak_ptr<WindowImpl> window,
                    std::string key) {
    const std::string name(kMessageHandler);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, name.c_str(), nullptr);
    const std::string signal = "script-message-with-reply-received::" + name;
    connect_owned(content, signal.c_str(), G_CALLBACK(on_message),
                  std::make_unique<ChannelLink>(ChannelLink{&app, std::move(window), std::move(key)}));
}

}  // namespace wsh::detail
