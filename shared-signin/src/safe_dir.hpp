// Directories of this user's own in places other users may write to: created with an explicit
// mode, opened without following a link, refused when planted by someone else.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <tl/expected.hpp>

namespace velmo::signin {

// Owns one file descriptor.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    UniqueFd& operator=(UniqueFd&& o) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const { return fd_; }
    // Closes now: 0, or the errno of a failed close (written data may not have reached the file).
    int close();
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

// mkdir -p: missing directories are made with `mode` (less the umask); an existing one is fine.
// The errno of the first failure.
std::optional<int> make_dirs(const std::filesystem::path& dir, mode_t mode = 0777);

enum class DirTrust {
    // Checked only when its parent is writable by others: then not a link and owned by this user.
    InSharedParent,
    // Always checked: not a link, a directory, owned by this user, no access for group or others.
    OwnedPrivate,
};

// An O_PATH descriptor of `dir`, good for the *at() calls; the errno of a refusal (EPERM for a
// directory of someone else's or one others may use, ENOTDIR for anything but a directory).
tl::expected<UniqueFd, int> open_dir(const std::filesystem::path& dir,
                                     DirTrust trust = DirTrust::InSharedParent);

}  // namespace velmo::signin
