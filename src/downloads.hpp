// The two download slots: the state of one pending download each, behind its own mutex.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

namespace velmo {

struct DownloadSlot {
    std::mutex mutex;
    std::optional<std::filesystem::path> path;  // absent: no download in progress
    std::uint64_t total = 0;
    std::uint64_t written = 0;
};

// Distinct types, so that managed state finds each by its type.
struct UpdateSlot : DownloadSlot {};
struct SorvanSlot : DownloadSlot {};

}  // namespace velmo
