#include "shared-signin/src/shared_dir.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <optional>
#include <thread>

#include "shared-signin/src/record.hpp"
#include "shared-signin/src/safe_dir.hpp"
#include "shared-signin/src/text.hpp"

namespace velmo::signin {
namespace {

constexpr const char* kLockName = "device.lock";
constexpr const char* kStampName = "signed-out-at";

const char* env_nonempty(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

std::string error_text(int err) {
    return std::strerror(err);
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

std::int64_t realtime_ns() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::int64_t mtime_ns(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::optional<std::int64_t> parse_stamp(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
    }
    if (text.empty() || (text[0] == '-' && text.size() == 1)) return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::int64_t read_stamp_at(int dirfd) {
    Fd fd(::openat(dirfd, kStampName, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) return 0;
    std::string text;
    char buffer[256];
    while (true) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return 0;
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        // A stamp is a few dozen bytes; anything this large is not one.
        if (text.size() > 65536) return 0;
    }
    if (!is_valid_utf8(text)) return 0;
    return parse_stamp(trim_white_space(text)).value_or(0);
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && mtime_ns(a) == mtime_ns(b);
}

// Deletes the lock file found stale, but only while it is still that file: several waiters find the
// same stale file, and the one that comes second must not delete the lock the first has just taken.
// Waiters of this library take turns on the stale file through an advisory lock on it; the name is
// checked again under it, right before the delete. True when the file was deleted.
bool break_stale_lock(int dirfd, const struct stat& stale) {
    Fd fd(::openat(dirfd, kLockName, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (fd.get() >= 0) {
        struct stat opened {};
        if (::fstat(fd.get(), &opened) != 0 || !same_file(opened, stale)) return false;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
    }
    // A file that cannot be opened (no read permission) is still checked by name.
    struct stat named {};
    if (::fstatat(dirfd, kLockName, &named, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(named, stale))
        return false;
    return ::unlinkat(dirfd, kLockName, 0) == 0;
}

}  // namespace

std::uint32_t home_hash(std::string_view home) {
    std::uint32_t h = 0x84222325u;
    for (unsigned char b : home) h = (h ^ b) * 0x1b3u;
    return h;
}

std::filesystem::path shared_dir() {
    if (const char* dir = env_nonempty("VELMO_SIGNIN_DIR")) return std::filesystem::path(dir);
    std::filesystem::path base = "/tmp";
    if (const char* runtime = env_nonempty("XDG_RUNTIME_DIR"))
        base = runtime;
    else if (const char* tmp = env_nonempty("TMPDIR"))
        base = tmp;
    std::string_view home;
    if (const char* h = std::getenv("HOME"); h && is_valid_utf8(h)) home = h;
    char name[32];
    std::snprintf(name, sizeof name, "velmo-signin-%08x", static_cast<unsigned>(home_hash(home)));
    return base / name;
}

tl::expected<DeviceLock, LockError> DeviceLock::acquire(const std::filesystem::path& dir,
                                                        std::chrono::milliseconds longest_wait) {
    if (auto err = make_dirs(dir)) return tl::unexpected(LockError{LockError::Kind::Io, error_text(*err)});
    auto dirfd = open_dir(dir);
    if (!dirfd) return tl::unexpected(LockError{LockError::Kind::Io, error_text(dirfd.error())});
    // fchmod does not take an O_PATH descriptor; its /proc link names the same directory.
    const std::string self = "/proc/self/fd/" + std::to_string(dirfd->get());
    if (::chmod(self.c_str(), 0700) != 0 && errno == ENOENT) (void)::chmod(dir.c_str(), 0700);

    const auto path = dir / kLockName;
    const auto start = std::chrono::steady_clock::now();
    while (true) {
        Fd fd(::openat(dirfd->get(), kLockName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
        if (fd.get() >= 0) {
            (void)write_all(fd.get(), std::to_string(::getpid()) + "\n");
            struct stat st {};
            (void)::fstat(fd.get(), &st);
            return DeviceLock(path, st.st_dev, st.st_ino, mtime_ns(st));
        }
        const int err = errno;
        if (err != EEXIST) return tl::unexpected(LockError{LockError::Kind::Io, error_text(err)});

        struct stat st {};
        if (::fstatat(dirfd->get(), kLockName, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            const std::int64_t age = realtime_ns() - mtime_ns(st);
            // A lock in the future is never stale; exactly 20 s is not stale yet. A stale lock that
            // stays (it cannot be deleted, or another waiter is breaking it) is waited for like any.
            if (age > std::chrono::nanoseconds(kStaleLockAge).count() && break_stale_lock(dirfd->get(), st))
                continue;
        }
        if (std::chrono::steady_clock::now() - start >= longest_wait)
            return tl::unexpected(LockError{LockError::Kind::TimedOut, {}});
        std::this_thread::sleep_for(kLockRetry);
    }
}

DeviceLock::DeviceLock(DeviceLock&& other) noexcept
    : path_(std::move(other.path_)),
      dev_(other.dev_),
      ino_(other.ino_),
      mtime_ns_(other.mtime_ns_),
      held_(other.held_) {
    other.held_ = false;
}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
    if (this != &other) {
        release();
        path_ = std::move(other.path_);
        dev_ = other.dev_;
        ino_ = other.ino_;
        mtime_ns_ = other.mtime_ns_;
        held_ = other.held_;
        other.held_ = false;
    }
    return *this;
}

DeviceLock::~DeviceLock() {
    release();
}

void DeviceLock::release() {
    if (!held_) return;
    held_ = false;
    // Only our own file: when a waiter broke this lock as stale, the file now
    // standing there belongs to the next holder. Inode numbers are reused at
    // once, so the modification time (never touched by a holder) is compared too.
    struct stat st {};
    if (::lstat(path_.c_str(), &st) != 0) return;
    if (st.st_dev != dev_ || st.st_ino != ino_ || mtime_ns(st) != mtime_ns_) return;
    (void)::unlink(path_.c_str());
}

std::int64_t read_signed_out_at(const std::filesystem::path& dir) {
    auto dirfd = open_dir(dir);
    if (!dirfd) return 0;
    return read_stamp_at(dirfd->get());
}

void write_signed_out_at(const std::filesystem::path& dir) {
    (void)make_dirs(dir);
    auto dirfd = open_dir(dir);
    if (!dirfd) return;
    const std::int64_t previous = read_stamp_at(dirfd->get());
    const std::int64_t next = previous == std::numeric_limits<std::int64_t>::max() ? previous : previous + 1;
    const std::int64_t stamp = std::max(now_ms(), next);
    Fd fd(::openat(dirfd->get(), kStampName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (fd.get() < 0) return;
    (void)write_all(fd.get(), std::to_string(stamp) + "\n");
}

}  // namespace velmo::signin
