#include "shared-signin/src/safe_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace velmo::signin {
namespace {

// In a directory that others may write to (a shared temporary directory), a directory of that
// name may have been planted by another user, or be a link to somewhere else.
bool in_shared_parent(const std::filesystem::path& dir) {
    auto parent = dir.parent_path();
    if (parent.empty()) parent = ".";
    struct stat st {};
    if (::stat(parent.c_str(), &st) != 0) return false;
    return (st.st_mode & S_IWOTH) != 0;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

int UniqueFd::close() {
    if (fd_ < 0) return 0;
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 || errno == EINTR ? 0 : errno;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<int> make_dirs(const std::filesystem::path& dir, mode_t mode) {
    if (dir.empty()) return ENOENT;
    if (::mkdir(dir.c_str(), mode) == 0) return std::nullopt;
    int err = errno;
    if (err == EEXIST) return std::nullopt;
    if (err != ENOENT) return err;
    const auto parent = dir.parent_path();
    if (parent.empty() || parent == dir) return err;
    if (auto parent_err = make_dirs(parent, mode)) return parent_err;
    if (::mkdir(dir.c_str(), mode) == 0 || errno == EEXIST) return std::nullopt;
    return errno;
}

// O_PATH: only names are looked up in the directory, so it needs no read permission.
tl::expected<UniqueFd, int> open_dir(const std::filesystem::path& dir, DirTrust trust) {
    const bool guarded = trust == DirTrust::OwnedPrivate || in_shared_parent(dir);
    int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    if (guarded) flags |= O_NOFOLLOW;
    UniqueFd fd(::open(dir.c_str(), flags));
    if (fd.get() < 0) return tl::unexpected(errno == ELOOP ? EPERM : errno);
    if (guarded) {
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return tl::unexpected(errno);
        // O_PATH with O_NOFOLLOW opens a link itself rather than failing.
        if (!S_ISDIR(st.st_mode)) return tl::unexpected(S_ISLNK(st.st_mode) ? EPERM : ENOTDIR);
        if (st.st_uid != ::geteuid()) return tl::unexpected(EPERM);
        if (trust == DirTrust::OwnedPrivate && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
            return tl::unexpected(EPERM);
    }
    return fd;
}

}  // namespace velmo::signin
