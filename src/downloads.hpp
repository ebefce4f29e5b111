// The two download slots: the state of one pending download each, behind its own mutex; the
// page pushes a download into a slot in base64 chunks.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shared-signin/src/safe_dir.hpp"
#include "wsh/app.hpp"
#include "wsh/result.hpp"

namespace velmo {

struct DownloadSlot {
    std::mutex mutex;
    bool poisoned = false;                      // a holder failed while holding the lock
    std::optional<std::filesystem::path> path;  // absent: no download in progress
    std::uint64_t total = 0;
    std::uint64_t written = 0;
};

// Distinct types, so that managed state finds each by its type.
struct UpdateSlot : DownloadSlot {};
struct SorvanSlot : DownloadSlot {};

// Holds a slot's lock. A holder that leaves by an exception leaves the slot poisoned: every
// later holder sees poisoned() and answers "state poisoned".
class SlotLock {
public:
    explicit SlotLock(DownloadSlot& slot)
        : slot_(slot), lock_(slot.mutex), exceptions_(std::uncaught_exceptions()) {}
    ~SlotLock() {
        if (std::uncaught_exceptions() > exceptions_) slot_.poisoned = true;
    }
    SlotLock(const SlotLock&) = delete;
    SlotLock& operator=(const SlotLock&) = delete;

    bool poisoned() const { return slot_.poisoned; }

private:
    DownloadSlot& slot_;
    std::lock_guard<std::mutex> lock_;
    int exceptions_;
};

inline constexpr std::string_view kStatePoisoned = "state poisoned";
inline constexpr std::string_view kNoDownload = "no download in progress";
inline constexpr std::string_view kIncomplete = "incomplete download";
inline constexpr std::string_view kPastTotal = "chunk past the announced size";

// The page's file name reduced to a safe installer name, or "bad installer name" /
// "unsupported installer kind".
wsh::Result<std::string> check_installer_name(std::string_view filename);

// Bytes decoded from base64 text; sized for the input up front, filled once.
struct DecodedBytes {
    std::unique_ptr<unsigned char[]> data;
    std::size_t size = 0;
    std::string_view view() const { return {reinterpret_cast<const char*>(data.get()), size}; }
};

// Lenient base64: blanks (tab, line feed, carriage return, space) skipped, the first "=" ends
// the text, leftover bits dropped; any other byte fails with "bad base64".
wsh::Result<DecodedBytes> decode_base64(std::string_view text);

// -1 without a total; otherwise written/total as a rounded percentage, at most 100.
std::int32_t progress_percent(std::uint64_t written, std::uint64_t total);

// TMPDIR, or /tmp when it is unset.
std::filesystem::path temp_dir();
std::filesystem::path update_dir();  // velmo-update under the temporary directory
std::filesystem::path sorvan_dir();  // velmo-sorvan under the temporary directory

// Text for the page: bytes that are not UTF-8 become U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// A download file opened for reading through its checked directory, with its status.
struct OpenedDownload {
    signin::UniqueFd dir;  // the directory that holds it
    signin::UniqueFd file;
    struct stat status {};
    std::string name;            // the file's name in `dir`
    std::filesystem::path path;  // where it is
    // Once set aside: the download directory, and the name in it of the directory `dir`.
    signin::UniqueFd parent;
    std::string holder;
    // Removes the file, and the directory it was set aside in, ignoring a failure.
    void remove() const;
};
// Fails with the system's text when the directory is refused or the file cannot be opened.
wsh::Result<OpenedDownload> open_download(const std::filesystem::path& path);

// Moves an opened download into a fresh directory of its own inside its download directory, under
// the same name, and reads its status there. A begin makes no name that starts with a dot, so no
// later begin or chunk reaches it: what an installer reads there is what was measured. Fails with
// the system's text; `remove()` then still removes what is left.
wsh::Result<void> set_aside(OpenedDownload& download);

// `prefix` and random letters, for a file or directory made with O_EXCL in a directory of ours.
std::string fresh_name(std::string_view prefix);

// The download directory used for `dir` (velmo-update or velmo-sorvan under the temporary
// directory): `dir` itself when it is a directory of this user's with no access for group or
// others; when it is refused (someone else may have put something at that name), the same name
// under XDG_RUNTIME_DIR, then the name with this user's id appended, beside `dir`. The errno of
// the refusal of `dir` when none will do.
struct DownloadDir {
    signin::UniqueFd fd;
    std::filesystem::path path;
};
tl::expected<DownloadDir, int> open_download_dir(const std::filesystem::path& dir);

// Page commands.
wsh::Result<wsh::Json> download_begin(DownloadSlot& slot, const std::filesystem::path& dir,
                                      std::string_view filename, std::optional<std::uint64_t> total);
// `app` given: the update slot's chunk, which tells every page its progress.
wsh::Result<wsh::Json> download_chunk(DownloadSlot& slot, wsh::App* app, std::string_view data);
wsh::Result<wsh::Json> velmo_sorvan_cancel(SorvanSlot& slot);

wsh::Result<void> emit_update_progress(wsh::App& app, std::uint64_t received, std::uint64_t total,
                                       std::int32_t percent);

}  // namespace velmo
