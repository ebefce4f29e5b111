// The application: builder, event loop, windows by label, events, managed state, exit.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <vector>

#include "assets.hpp"
#include "invoke.hpp"
#include "permissions.hpp"
#include "result.hpp"
#include "semver.hpp"
#include "window.hpp"

namespace wsh {

struct Icon {
    int width = 0;
    int height = 0;
    Bytes rgba;  // rows from the top, 4 bytes a pixel, red first
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string internal_name;
};

struct Config {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string frontend_dist;
    std::vector<std::string> bundle_icons;
    bool global_page_script = true;   // inject the layer's page API into every page
    bool gtk_application_id = false;  // hand `identifier` to GTK (single instance)
    // Names under which the page API is published on the window object.
    std::string page_api_global = "__SHELL__";
    std::string page_internals_global = "__SHELL_INTERNALS__";
};

struct Context {
    Config config;
    std::unique_ptr<AssetSet> assets;
    PackageInfo package;
    PermissionTable permissions;
    Icon default_icon;
    std::vector<std::string> global_scripts;
};

// The layer's own page script (the page-side API); the context's global script list holds it.
// `{{API}}` and `{{INTERNALS}}` are replaced with the configured globals at injection.
const std::string& page_api_script();

// Called on the UI thread for each allowed call that is not for a built-in facility.
// Answers whether the name was recognised; when it answers false the call is still
// the layer's (it answers "Command {} not found"), so the handler must not have used the reply.
using InvokeHandler = std::function<bool(Invoke&)>;

class App {
public:
    virtual ~App() = default;

    virtual const Context& context() const = 0;

    // Builds a window with its web view (on the UI thread; waits when called elsewhere).
    virtual Result<std::shared_ptr<Window>> build_window(WindowSpec spec) = 0;
    virtual std::shared_ptr<Window> window(std::string_view label) = 0;
    virtual std::vector<std::shared_ptr<Window>> windows() = 0;

    // Emits an event with a JSON payload to the listeners of every page.
    virtual Result<void> emit(std::string_view event, const Json& payload) = 0;
    // The same for a payload whose keys reach the page in the order they were put in. A layer
    // that cannot keep the order (a test double) may send them sorted.
    virtual Result<void> emit_ordered(std::string_view event, const OrderedJson& payload) {
        return emit(event, Json(payload));
    }

    // Asks the event loop to end with `code`. Fails only when the loop is gone.
    virtual Result<void> exit(int code) = 0;
    // Releases what the layer holds before the process ends (any thread).
    virtual void cleanup_before_exit() = 0;

    // Managed state by type: an existing value of the type stays.
    template <class T>
    void manage(std::shared_ptr<T> value) {
        std::lock_guard lock(state_mutex_);
        state_.try_emplace(std::type_index(typeid(T)), std::move(value));
    }
    template <class T>
    std::shared_ptr<T> state() const {
        std::lock_guard lock(state_mutex_);
        auto it = state_.find(std::type_index(typeid(T)));
        if (it == state_.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

private:
    mutable std::mutex state_mutex_;
    std::map<std::type_index, std::shared_ptr<void>> state_;
};

using SetupHook = std::function<Result<void>(App&)>;

class Builder {
public:
    Builder& invoke_handler(InvokeHandler handler);
    Builder& setup(SetupHook hook);
    // Starts the layer on the calling thread (which becomes the UI thread), creates the GTK
    // application and registers the built-in facilities.
    Result<App*> build(Context context);

private:
    InvokeHandler handler_;
    SetupHook setup_;
};

// Runs the event loop on the calling thread, then ends the process with the loop's code.
[[noreturn]] void run(App* app);

}  // namespace wsh
