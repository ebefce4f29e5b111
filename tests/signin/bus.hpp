// A private D-Bus session bus of the test's own, on which no service can be started.
#pragma once

#include <gio/gio.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/signin/child.hpp"

namespace velmo::signin::testing {

class PrivateBus {
public:
    // The bus can start only the installed session services named in `offered` (such as the
    // keyring's unlock prompter, which then shows on the test display).
    explicit PrivateBus(const std::vector<std::string>& offered = {}) : dir_("velmo-bus") {
        if (dir_.path().empty()) return;
        const auto config = dir_.path() / "bus.conf";
        const auto services = dir_.path() / "services";
        std::filesystem::create_directory(services);
        for (const auto& name : offered) {
            std::error_code ec;
            std::filesystem::copy_file("/usr/share/dbus-1/services/" + name + ".service",
                                       services / (name + ".service"), ec);
            if (ec) return;
        }
        std::ofstream(config)
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <type>session</type>\n"
               "  <listen>unix:path="
            << (dir_.path() / "socket").string()
            << "</listen>\n"
               "  <auth>EXTERNAL</auth>\n"
            << "  <servicedir>" << services.string() << "</servicedir>\n"
            << "  <policy context=\"default\">\n"
               "    <allow send_destination=\"*\"/>\n"
               "    <allow receive_sender=\"*\"/>\n"
               "    <allow own=\"*\"/>\n"
               "  </policy>\n"
               "</busconfig>\n";
        daemon_.emplace(std::vector<std::string>{"dbus-daemon", "--config-file=" + config.string(),
                                                 "--nofork", "--print-address=1"});
        if (daemon_->started()) address_ = daemon_->read_line("unix:");
    }

    // Empty when the daemon did not start.
    const std::string& address() const { return address_; }
    // Started and answering.
    bool ready() const { return names().has_value(); }
    // Whether a client on the bus owns the name or the bus could start one for it.
    bool offers(const std::string& name) const {
        const auto all = names();
        return all && std::find(all->begin(), all->end(), name) != all->end();
    }

    // The names on the bus and those it could start; absent when the bus does not answer.
    std::optional<std::vector<std::string>> names() const {
        if (address_.empty()) return std::nullopt;
        GError* error = nullptr;
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!bus) {
            g_error_free(error);
            return std::nullopt;
        }
        std::optional<std::vector<std::string>> out;
        for (const char* method : {"ListNames", "ListActivatableNames"}) {
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, nullptr,
                G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
            if (!reply) {
                g_clear_error(&error);
                out.reset();
                break;
            }
            if (!out) out.emplace();
            GVariantIter* iter = nullptr;
            const gchar* name = nullptr;
            g_variant_get(reply, "(as)", &iter);
            while (g_variant_iter_next(iter, "&s", &name)) out->push_back(name);
            g_variant_iter_free(iter);
            g_variant_unref(reply);
        }
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
        return out;
    }

private:
    ScratchDir dir_;
    std::optional<Child> daemon_;  // ended before its directory is removed
    std::string address_;
};

// Session bus addresses under which no Secret Service can be reached: no bus at all,
// and a live bus without one.
struct NoVaultCase {
    const char* name;
    std::string address;
};

inline std::vector<NoVaultCase> no_vault_cases(const PrivateBus& bus) {
    return {{"no bus at all", "unix:path=/nonexistent/velmo-bus"},
            {"a live bus without a Secret Service", bus.address()}};
}

}  // namespace velmo::signin::testing
