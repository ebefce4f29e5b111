#include "detail/channel.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <exception>

#include "detail/app_impl.hpp"
#include "detail/json_text.hpp"
#include "detail/window_impl.hpp"
#include "permissions.hpp"
#include "signals.hpp"
#include "ui.hpp"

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

tl::expected<PageCall, MessageFault> read_call(std::string_view expected_key,
                                               const std::optional<std::string>& key,
                                               const std::optional<std::string>& command,
                                               const std::optional<std::string>& json,
                                               const std::optional<std::string>& base64) {
    if (!key || !key_matches(expected_key, *key)) return tl::unexpected(MessageFault::WrongKey);
    if (!command || json.has_value() == base64.has_value()) return tl::unexpected(MessageFault::Malformed);
    PageCall call;
    call.command = *command;
    if (base64) {
        auto bytes = decode_base64(*base64);
        if (!bytes) return tl::unexpected(MessageFault::Malformed);
        call.args.value = std::move(*bytes);
        return call;
    }
    Json parsed = Json::parse(*json, nullptr, false);
    if (parsed.is_discarded()) return tl::unexpected(MessageFault::Malformed);
    call.args.value = std::move(parsed);
    return call;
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
        const std::string text = answer_json(ok, body);
        JSCValue* value = jsc_value_new_from_json(context, text.c_str());
        if (value) {
            webkit_script_message_reply_return_value(reply, value);
            g_object_unref(value);
        } else {
            webkit_script_message_reply_return_error_message(reply, "invalid answer");
        }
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

std::optional<std::string> string_property(JSCValue* object, const char* name) {
    if (!jsc_value_object_has_property(object, name)) return std::nullopt;
    JSCValue* value = jsc_value_object_get_property(object, name);
    std::optional<std::string> text;
    if (value && jsc_value_is_string(value)) {
        // Read with its length: a NUL inside a command name must not cut it short.
        GBytes* bytes = jsc_value_to_string_as_bytes(value);
        if (bytes) {
            gsize size = 0;
            const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
            text = std::string(data ? data : "", size);
            g_bytes_unref(bytes);
        }
    }
    if (value) g_object_unref(value);
    return text;
}

struct ChannelLink {
    AppImpl* app;
    std::weak_ptr<WindowImpl> window;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
    auto* link = static_cast<ChannelLink*>(data);
    auto window = link->window.lock();
    if (!window || !window->alive()) {
        hold_unanswered(reply);
        return TRUE;
    }
    tl::expected<PageCall, MessageFault> call = tl::unexpected(MessageFault::Malformed);
    if (message && jsc_value_is_object(message)) {
        call = read_call(link->app->key(), string_property(message, "k"), string_property(message, "c"),
                         string_property(message, "j"), string_property(message, "b"));
    }
    if (!call) {
        // One line, naming neither the key that was sent nor the one expected.
        std::fprintf(stderr, call.error() == MessageFault::WrongKey
                                 ? "invoke: dropped a call with a wrong or missing key\n"
                                 : "invoke: dropped a malformed call\n");
        std::fflush(stderr);
        hold_unanswered(reply);
        return TRUE;
    }
    auto native = std::make_shared<NativeReply>(reply, jsc_value_get_context(message));
    Reply answer([native](bool ok, std::string body) { native->answer(ok, body); });
    route_call(*link->app, window, window->current_address(), std::move(*call), std::move(answer));
    return TRUE;
}

}  // namespace

void route_call(AppImpl& app, const std::shared_ptr<WindowImpl>& window, const std::string& address,
                PageCall call, Reply reply) {
    const std::string& command = call.command;
    if (command != kChannelFetchCommand &&
        !app.context().permissions.allows(command, window->label(), window->label(),
                                          page_origin_of(address))) {
        reply.err("Command " + command + " not allowed by ACL");
        return;
    }
    Invoke invoke{command, std::move(call.args), window, &app, reply};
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
        reply.err(std::string("command failed: ") + e.what());
    } catch (...) {
        reply.err("command failed");
    }
}

void attach_channel(AppImpl& app, WebKitUserContentManager* content, std::weak_ptr<WindowImpl> window) {
    const std::string name(kMessageHandler);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, name.c_str(), nullptr);
    const std::string signal = "script-message-with-reply-received::" + name;
    connect_owned(content, signal.c_str(), G_CALLBACK(on_message),
                  std::make_unique<ChannelLink>(ChannelLink{&app, std::move(window)}));
}

}  // namespace wsh::detail
