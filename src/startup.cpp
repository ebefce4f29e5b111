#include "src/startup.hpp"

#include <glib.h>
#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>

#include "shared-signin/src/locale.hpp"
#include "shared-signin/src/net.hpp"
#include "shared-signin/src/text.hpp"
#include "src/context.hpp"
#include "src/dispatch.hpp"
#include "src/gate.hpp"
#include "src/settings.hpp"
#include "src/setup.hpp"
#include "src/signin_cli.hpp"
#include "src/signin_common.hpp"
#include "weburl/url.hpp"
#include "wsh/app.hpp"

namespace velmo {

bool is_valid_utf8(std::string_view text) {
    return signin::is_valid_utf8(text);
}

SigninMode scan_options(const std::vector<std::string>& args) {
    bool state = false, signout = false;
    for (const auto& arg : args) {
        if (arg == "--velmo-signin-state") state = true;
        if (arg == "--velmo-signout") signout = true;
    }
    if (state) return SigninMode::State;
    if (signout) return SigninMode::Signout;
    return SigninMode::None;
}

std::string choose_start_address(const std::vector<std::string>& args) {
    const std::string& panel = panel_address();
    if (args.size() < 2 || !is_valid_utf8(args[1])) return panel;
    const auto given = weburl::parse(args[1]);
    const auto& own = panel_url();
    if (!given || !own || !same_platform_host(*given, *own)) return panel;
    return args[1];
}

std::optional<std::string> read_env(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

std::string display_name(const EnvReader& env) {
    static const std::string kEnglish = "Hour Ledger";
    static const std::string kPersian = "دفتر ساعت";
    std::string locale;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (auto value = env(name)) {
            const auto trimmed = signin::trim_white_space(*value);
            if (!trimmed.empty()) {
                locale = std::string(trimmed);
                break;
            }
        }
    }
    if (locale.empty()) return kEnglish;
    if (locale == "C" || locale == "POSIX" || locale.starts_with("C.")) return kEnglish;
    std::string language = locale;
    if (auto list = env("LANGUAGE")) {
        std::string_view rest = signin::trim_white_space(*list);
        while (!rest.empty()) {
            const std::size_t colon = rest.find(':');
            const auto piece = signin::trim_white_space(rest.substr(0, colon));
            if (!piece.empty()) {
                language = std::string(piece);
                break;
            }
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    return signin::is_persian_tag(language) ? kPersian : kEnglish;
}

wsh::Result<void> set_env_flag(const char* name) {
    if (::setenv(name, "1", 1) != 0) return wsh::fail(std::strerror(errno));
    return {};
}

namespace {

[[noreturn]] void stop(const std::string& message) {
    std::cerr << message << std::endl;
    std::exit(101);
}

struct ContextJob {
    EmbeddedAssetSet assets;
    std::unique_ptr<wsh::Context> context;
    bool failed = false;
};

void* context_thread(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    try {
        auto built = build_app_context(std::move(job->assets));
        if (!built) {
            std::cerr << "creation of the application context failed: " << built.error() << std::endl;
            job->failed = true;
        } else {
            job->context = std::make_unique<wsh::Context>(std::move(*built));
        }
    } catch (const std::exception& e) {
        std::cerr << "creation of the application context failed: " << e.what() << std::endl;
        job->failed = true;
    }
    return nullptr;
}

// Builds the context on a thread of its own with an 8 MiB stack and waits for it.
wsh::Context make_context() {
    ContextJob job{embedded_asset_set(), nullptr, false};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8u * 1024 * 1024);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, context_thread, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) stop(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    pthread_join(thread, nullptr);
    if (job.failed || !job.context) std::_Exit(101);
    return std::move(*job.context);
}

}  // namespace

void app_main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    const SigninMode mode = scan_options(args);
    // The sign-in's first TLS connection would spend some 20 ms reading the system trust store;
    // it is read now, while the rest of the program starts.
    if (mode == SigninMode::Signout || (mode == SigninMode::None && shared_signin_enabled()))
        signin::read_system_trust_ahead();

    wsh::Context context = make_context();

    switch (mode) {
        case SigninMode::State:
            run_signin_state_mode();
        case SigninMode::Signout:
            run_signout_mode();
        case SigninMode::None:
            break;
    }
    args.clear();

    for (const char* flag : {"WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE"}) {
        if (std::getenv(flag)) continue;
        if (auto set = set_env_flag(flag); !set)
            stop(std::string("failed to set environment variable ") + flag + "=1: " + set.error());
    }

    SetupContext setup{display_name(), choose_start_address(std::vector<std::string>(argv, argv + argc))};

    wsh::Builder builder;
    builder.invoke_handler(dispatch_command).setup([setup = std::move(setup)](wsh::App& app) {
        return setup_app(setup, app);
    });
    auto app = builder.build(std::move(context));
    if (!app) stop("error while running velmo desktop shell: " + app.error());
    wsh::run(*app);
}

}  // namespace velmo
