// Connecting GLib signal handlers whose data the connection owns.
#pragma once

#include <glib-object.h>

#include <memory>

namespace wsh {

// Connects `handler` to `signal` of `instance` with `data`, which lives as long as the connection:
// it is deleted when the handler is disconnected or the instance is finalised.
template <class Data>
gulong connect_owned(gpointer instance, const char* signal, GCallback handler, std::unique_ptr<Data> data,
                     GConnectFlags flags = G_CONNECT_DEFAULT) {
    return g_signal_connect_data(
        instance, signal, handler, data.release(),
        [](gpointer owned, GClosure*) { delete static_cast<Data*>(owned); }, flags);
}

}  // namespace wsh
