#include "src/sorvan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "shared-signin/src/text.hpp"
#include "src/proc.hpp"

namespace velmo {
namespace {

using signin::UniqueFd;

std::string os_error(int err) {
    return std::strerror(err);
}

std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = g_ascii_tolower(c);
    return lower;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// HOME when it is set and UTF-8.
std::optional<std::filesystem::path> home_dir() {
    const char* home = std::getenv("HOME");
    if (!home || !signin::is_valid_utf8(home)) return std::nullopt;
    return std::filesystem::path(home);
}

// Copies the whole download into the directory `apps` under its own name, replacing a file of
// that name: written to a fresh file there and renamed over it, so that whatever the name was (a
// link to another file, say) is replaced rather than written through. The copy ends with mode
// 0755.
wsh::Result<void> copy_download(const OpenedDownload& download, const std::filesystem::path& apps) {
    auto dir = signin::open_dir(apps);
    if (!dir) return wsh::fail(os_error(dir.error()));
    std::string part;
    UniqueFd out;
    for (int tries = 0; !out; ++tries) {
        part = fresh_name("." + download.name + ".part-");
        out =
            UniqueFd(::openat(dir->get(), part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              download.status.st_mode & 07777));
        if (!out && (errno != EEXIST || tries == 8)) return wsh::fail(os_error(errno));
    }
    auto failed = [&](int err) {
        (void)::unlinkat(dir->get(), part.c_str(), 0);
        return wsh::fail(os_error(err));
    };
    std::vector<char> buffer(1 << 20);
    off_t offset = 0;
    while (true) {
        const ssize_t n = ::pread(download.file.get(), buffer.data(), buffer.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failed(errno);
        if (n == 0) break;
        offset += n;
        std::string_view left(buffer.data(), static_cast<std::size_t>(n));
        while (!left.empty()) {
            const ssize_t w = ::write(out.get(), left.data(), left.size());
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return failed(w < 0 ? errno : EIO);
            left.remove_prefix(static_cast<std::size_t>(w));
        }
    }
    if (::fchmod(out.get(), 0755) != 0) return failed(errno);
    if (const int err = out.close()) return failed(err);
    if (::renameat(dir->get(), part.c_str(), dir->get(), download.name.c_str()) != 0) return failed(errno);
    return {};
}

}  // namespace

std::string appimage_version(std::string_view key) {
    std::size_t start = 0;
    while (start <= key.size()) {
        std::size_t end = start;
        while (end < key.size() && (g_ascii_isdigit(key[end]) || key[end] == '.')) ++end;
        const std::string_view piece = key.substr(start, end - start);
        if (!piece.empty() && g_ascii_isdigit(piece[0]) && piece.find('.') != std::string_view::npos) {
            const auto last = piece.find_last_not_of('.');
            return std::string(piece.substr(0, last + 1));
        }
        start = end + 1;
    }
    return "";
}

std::string appimage_name(std::string_view key) {
    constexpr std::string_view kSuffix = ".AppImage";
    while (ends_with(key, kSuffix)) key.remove_suffix(kSuffix.size());
    return std::string(key);
}

wsh::Result<wsh::Json> velmo_sorvan_install(SorvanSlot& slot, const std::optional<std::string>& kind) {
    std::uint64_t total = 0, written = 0;
    std::optional<OpenedDownload> download;
    {
        SlotLock lock(slot);
        if (lock.poisoned()) return wsh::fail(std::string(kStatePoisoned));
        if (!slot.path) return wsh::fail(std::string(kNoDownload));
        const std::filesystem::path path = std::move(*slot.path);
        slot.path.reset();
        total = slot.total;
        written = slot.written;
        // Set aside before the lock goes, so that no begin or chunk of the same name reaches what
        // pkexec reads or the copy takes, however long the authorisation prompt stays open.
        auto opened = open_download(path);
        if (!opened) {
            if (auto dir = signin::open_dir(path.parent_path(), signin::DirTrust::OwnedPrivate))
                (void)::unlinkat(dir->get(), path.filename().c_str(), 0);
            return wsh::fail(std::string(kIncomplete));
        }
        if (auto aside = set_aside(*opened); !aside) {
            opened->remove();
            return wsh::fail(aside.error());
        }
        download = std::move(*opened);
    }
    const auto size = static_cast<std::uint64_t>(download->status.st_size);
    if (!S_ISREG(download->status.st_mode) || size == 0 || size != written ||
        (total != 0 && total != written)) {
        download->remove();
        return wsh::fail(std::string(kIncomplete));
    }
    return sorvan_install_worker(*download, kind.value_or(std::string()));
}

wsh::Result<wsh::Json> sorvan_install_worker(const OpenedDownload& download, std::string_view kind) {
    const std::string lower = ascii_lower(lossy_utf8(download.name));
    const bool appimage = ends_with(lower, ".appimage") || ascii_lower(kind) == "appimage";
    if (!appimage) {
        if (!ends_with(lower, ".deb")) return wsh::fail("unknown package kind");
        auto code = proc::run_and_wait({"pkexec", "apt-get", "install", "-y", download.path.string()},
                                       proc::Options::with(proc::Streams::Inherit));
        if (!code) return wsh::fail(code.error());
        download.remove();
        return wsh::Json{{"exit", *code}};
    }
    auto home = home_dir();
    if (!home) return wsh::fail("no home");
    const auto apps = *home / "Applications";
    if (auto err = signin::make_dirs(apps, 0777)) return wsh::fail(os_error(*err));
    if (download.name.empty()) return wsh::fail("bad name");
    if (auto copied = copy_download(download, apps); !copied) return wsh::fail(copied.error());
    download.remove();
    return wsh::Json{{"exit", 0}, {"path", lossy_utf8((apps / download.name).string())}};
}

wsh::Json sorvan_list_installed() {
    wsh::Json entries = wsh::Json::array();
    auto home = home_dir();
    if (!home) return entries;
    const auto apps = *home / "Applications";
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(apps.c_str()), ::closedir);
    if (!dir) return entries;
    while (true) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) break;  // the end, or a failed read: what was gathered stands
        const std::string_view raw = entry->d_name;
        if (raw == "." || raw == "..") continue;
        const std::string key = lossy_utf8(raw);
        if (!ends_with(ascii_lower(key), ".appimage")) continue;
        entries.push_back(wsh::Json{{"key", key},
                                    {"location", lossy_utf8((apps / raw).string())},
                                    {"name", appimage_name(key)},
                                    {"version", appimage_version(key)}});
    }
    return entries;
}

wsh::Result<wsh::Json> velmo_sorvan_installed() {
    return sorvan_list_installed();
}

wsh::Result<wsh::Json> velmo_sorvan_launch(std::string_view path) {
    const auto first = path.find_first_not_of('"');
    path = first == std::string_view::npos ? std::string_view()
                                           : path.substr(first, path.find_last_not_of('"') - first + 1);
    const std::string unquoted(path);
    gchar* lowered = g_utf8_strdown(unquoted.data(), static_cast<gssize>(unquoted.size()));
    const std::string lower(lowered);
    g_free(lowered);
    if (lower.find("velmo") == std::string::npos && lower.find("ولمو") == std::string::npos)
        return wsh::fail("not a Velmo program");
    struct stat st {};
    // A NUL would cut the path that is looked at and started short of the name tested above.
    if (unquoted.find('\0') != std::string::npos || ::stat(unquoted.c_str(), &st) != 0)
        return wsh::fail("not installed");
    auto started = proc::start_unwaited({unquoted}, proc::Options::with(proc::Streams::Inherit, false));
    if (!started) return wsh::fail(started.error());
    return wsh::Json(nullptr);
}

}  // namespace velmo
