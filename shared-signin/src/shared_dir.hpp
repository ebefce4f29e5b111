// The per-user shared sign-in directory: the device lock and the sign-out stamp.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace velmo::signin {

// 32-bit FNV-1a-style hash of HOME, as used in the directory name.
std::uint32_t home_hash(std::string_view home);

// VELMO_SIGNIN_DIR when set and not empty, else "velmo-signin-<hash of HOME>" in
// XDG_RUNTIME_DIR, TMPDIR or /tmp. Creates nothing.
std::filesystem::path shared_dir();

struct LockError {
    enum class Kind { TimedOut, Io };
    Kind kind;
    std::string text;  // the system's error text for Io
};

// Held while the file device.lock exists in the shared directory. Releasing
// removes the file; the destructor releases too, so every path gives it back.
class DeviceLock {
public:
    static tl::expected<DeviceLock, LockError> acquire(const std::filesystem::path& dir,
                                                       std::chrono::milliseconds longest_wait);

    DeviceLock(DeviceLock&& other) noexcept;
    DeviceLock& operator=(DeviceLock&& other) noexcept;
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;
    ~DeviceLock();

    void release();
    bool held() const { return held_; }
    const std::filesystem::path& path() const { return path_; }

private:
    DeviceLock(std::filesystem::path path, dev_t dev, ino_t ino, std::int64_t mtime_ns)
        : path_(std::move(path)), dev_(dev), ino_(ino), mtime_ns_(mtime_ns) {}

    std::filesystem::path path_;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    std::int64_t mtime_ns_ = 0;
    bool held_ = true;
};

// Age past which a lock file is broken by any waiter.
inline constexpr std::chrono::seconds kStaleLockAge{20};
// Sleep between attempts while another holder's lock exists.
inline constexpr std::chrono::milliseconds kLockRetry{40};

// The stamp of the last sign-out everywhere; 0 when missing or malformed.
std::int64_t read_signed_out_at(const std::filesystem::path& dir);
// Writes max(now, previous + 1); failures are ignored.
void write_signed_out_at(const std::filesystem::path& dir);

// The newest sign-out stamp this process has acted on.
inline std::atomic<std::int64_t> LAST_SEEN_SIGNOUT{0};

}  // namespace velmo::signin
