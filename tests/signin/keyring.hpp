// A keyring of the test's own whose record is there but locked.
#pragma once

#include <gio/gio.h>
#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/signin/bus.hpp"
#include "tests/signin/child.hpp"

namespace velmo::signin::testing {

// A gnome-keyring on a private bus holding `text` as the shared record of each service, with its
// login collection locked afterwards. Unlocking asks for a prompt: on a bus that can start no
// service it fails at once, as when the user dismisses it; with prompt_stays_open the keyring's
// prompter opens on the test display and nobody ever answers it.
class LockedKeyring {
public:
    LockedKeyring(const std::vector<std::string>& services, const std::string& text,
                  bool prompt_stays_open = false)
        : bus_(prompt_stays_open ? std::vector<std::string>{"org.gnome.keyring.SystemPrompter"}
                                 : std::vector<std::string>{}),
          dir_("velmo-keyring") {
        if (!bus_.ready() || dir_.path().empty()) return;
        const std::string data = (dir_.path() / "data").string(),
                          control = (dir_.path() / "control").string();
        if (mkdir(data.c_str(), 0700) != 0 || mkdir(control.c_str(), 0700) != 0) return;
        daemon_.emplace(std::vector<std::string>{"gnome-keyring-daemon", "--foreground", "--unlock",
                                                 "--components=secrets", "--control-directory=" + control},
                        std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + bus_.address(),
                                                 "XDG_DATA_HOME=" + data, "HOME=" + dir_.path().string(),
                                                 "XDG_RUNTIME_DIR=" + dir_.path().string()});
        if (!daemon_->started() || !daemon_->write_input("velmo-test")) return;
        daemon_->close_input();
        ready_ = fill_and_lock(services, text);
    }

    bool ready() const { return ready_; }
    const std::string& address() const { return bus_.address(); }

private:
    bool fill_and_lock(const std::vector<std::string>& services, const std::string& text) {
        GError* error = nullptr;
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            bus_.address().c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!bus) {
            g_error_free(error);
            return false;
        }
        auto call = [&](const char* path, const char* interface, const char* method, GVariant* args,
                        const char* reply_type) {
            GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", path, interface,
                                                          method, args, G_VARIANT_TYPE(reply_type),
                                                          G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
            g_clear_error(&error);
            return reply;
        };
        bool ok = false;
        GVariant* session = nullptr;
        // The daemon takes its name a moment after it starts.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!session && std::chrono::steady_clock::now() < deadline) {
            session = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
                           g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)");
            if (!session) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (session) {
            const gchar* session_path = nullptr;
            GVariant* output = nullptr;
            g_variant_get(session, "(v&o)", &output, &session_path);
            ok = true;
            for (const auto& service : services) {
                GVariantBuilder attributes, properties;
                g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
                g_variant_builder_add(&attributes, "{ss}", "service", service.c_str());
                g_variant_builder_add(&attributes, "{ss}", "username", "shared");
                g_variant_builder_add(&attributes, "{ss}", "target", "default");
                g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
                g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Label",
                                      g_variant_new_string("another application of the platform"));
                g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Attributes",
                                      g_variant_builder_end(&attributes));
                GVariant* secret = g_variant_new(
                    "(o@ay@ays)", session_path, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                    g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, text.data(), text.size(), 1),
                    "text/plain");
                GVariant* created =
                    call("/org/freedesktop/secrets/collection/login", "org.freedesktop.Secret.Collection",
                         "CreateItem", g_variant_new("(a{sv}@(oayays)b)", &properties, secret, TRUE), "(oo)");
                if (!created) ok = false;
                if (created) g_variant_unref(created);
            }
            const gchar* login[] = {"/org/freedesktop/secrets/collection/login"};
            GVariant* locked = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                                    g_variant_new("(@ao)", g_variant_new_objv(login, 1)), "(aoo)");
            if (!locked) ok = false;
            if (locked) g_variant_unref(locked);
            g_variant_unref(output);
            g_variant_unref(session);
        }
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
        return ok;
    }

    PrivateBus bus_;
    ScratchDir dir_;
    std::optional<Child> daemon_;  // ended first, before its directory and its bus
    bool ready_ = false;
};

// Every way the store fails in these tests: no bus, a bus without a Secret Service, and a
// record that is there but locked, with an unlock prompt that fails and with one left open.
class FailingStores {
public:
    FailingStores(const std::vector<std::string>& services, const std::string& text)
        : dismissed_(services, text), left_open_(services, text, true) {}

    bool ready() const { return bus_.ready() && dismissed_.ready() && left_open_.ready(); }
    const PrivateBus& bus() const { return bus_; }

    std::vector<NoVaultCase> cases() const {
        auto all = no_vault_cases(bus_);
        all.push_back({"a locked record whose unlock prompt fails", dismissed_.address()});
        all.push_back({"a locked record whose unlock prompt nobody answers", left_open_.address()});
        return all;
    }

private:
    PrivateBus bus_;
    LockedKeyring dismissed_;
    LockedKeyring left_open_;
};

}  // namespace velmo::signin::testing
