#include "src/update.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <system_error>
#include <thread>

#include "src/proc.hpp"

namespace velmo {
namespace {

bool ends_with_ascii_lower(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    text.remove_prefix(text.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

// Ends the application with code 0 through its event loop, or at once when the loop is gone.
void end_application(wsh::App* app) {
    if (app->exit(0)) return;
    app->cleanup_before_exit();
    ::_exit(0);
}

}  // namespace

InstallerKind installer_kind(std::string_view file_name) {
    if (ends_with_ascii_lower(file_name, ".exe") || ends_with_ascii_lower(file_name, ".msi"))
        return InstallerKind::Windows;
    if (ends_with_ascii_lower(file_name, ".appimage")) return InstallerKind::AppImage;
    return InstallerKind::Other;
}

std::vector<std::string> installer_arguments(InstallerKind kind) {
    if (kind == InstallerKind::Windows) return {"/S", "/UPDATE", "/R"};
    return {};
}

std::atomic<void (*)(std::chrono::nanoseconds)> update_exit_sleep{
    [](std::chrono::nanoseconds delay) { std::this_thread::sleep_for(delay); }};

wsh::Result<wsh::Json> velmo_update_install(wsh::App& app, UpdateSlot& slot) {
    std::optional<OpenedDownload> opened;
    {
        // Measured and set aside under the slot's lock, so that no chunk lands in between: the
        // installer gets the measured file where no later begin or chunk reaches it, and the slot
        // no longer holds it.
        SlotLock lock(slot);
        if (lock.poisoned()) return wsh::fail(std::string(kStatePoisoned));
        if (!slot.path) return wsh::fail(std::string(kNoDownload));
        const std::uint64_t total = slot.total, written = slot.written;
        auto download = open_download(*slot.path);
        if (!download || !S_ISREG(download->status.st_mode) || download->status.st_size == 0 ||
            static_cast<std::uint64_t>(download->status.st_size) != written)
            return wsh::fail(std::string(kIncomplete));
        if (total != 0 && total != written) return wsh::fail("size mismatch");
        auto aside = set_aside(*download);
        if (!download->holder.empty()) slot.path.reset();
        if (!aside) return wsh::fail("Failed to start installer: " + aside.error());
        opened = std::move(*download);
    }

    const std::string shown = lossy_utf8(opened->path.string());
    const InstallerKind kind = installer_kind(lossy_utf8(opened->name));
    std::vector<std::string> argv;
    auto options = proc::Options::with(proc::Streams::QuietOutput);
    if (kind == InstallerKind::Other) {
        argv = {"xdg-open", opened->path.string()};
    } else {
        if (kind == InstallerKind::AppImage) (void)::fchmod(opened->file.get(), 0755);
        // By its path in the private directory, so that "$0" of a script installer is a real path.
        argv.push_back(opened->path.string());
        for (auto& arg : installer_arguments(kind)) argv.push_back(std::move(arg));
        options.search_path = false;
    }
    auto started = proc::start_unwaited(argv, options);
    if (!started) return wsh::fail("Failed to start installer: " + started.error());
    try {
        std::thread(update_exit_thread, &app).detach();
    } catch (const std::system_error&) {
        // No thread to wait with: the installer runs already, so the application ends now.
        end_application(&app);
    }
    return wsh::Json(shown);
}

void update_exit_thread(wsh::App* app) {
    update_exit_sleep.load()(kUpdateExitDelay);
    end_application(app);
}

}  // namespace velmo
