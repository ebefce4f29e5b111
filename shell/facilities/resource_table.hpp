// Objects a page holds in the layer (images, menus), addressed by numeric resource ids.
// Each belongs to the web view that made it: another page can neither use nor close it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "wsh/result.hpp"

namespace wsh {

struct Resource {
    virtual ~Resource() = default;
    // The bytes it keeps for its page (image pixels); the same for its whole life.
    virtual std::size_t weight() const { return 0; }
};

class ResourceTable {
public:
    // What one web view may hold at once, so a page cannot grow the layer without end.
    static constexpr std::size_t kMaxCount = 10000;
    static constexpr std::size_t kMaxWeight = std::size_t{512} << 20;

    // Keeps `object` for `owner` and answers its id (never 0, never reused).
    Result<std::uint32_t> add(const std::string& owner, std::shared_ptr<Resource> object) {
        const std::size_t weight = object ? object->weight() : 0;
        std::lock_guard lock(mutex_);
        if (next_ > 0xffffffffu) return fail("resources: no resource ids are left");
        auto held = held_.find(owner);
        const Held before = held == held_.end() ? Held{} : held->second;
        if (before.count >= kMaxCount) return fail("resources: a page may hold at most 10000 resources");
        if (weight > kMaxWeight - before.weight)
            return fail("resources: a page may hold at most 512 MiB of image pixels");
        const auto id = static_cast<std::uint32_t>(next_++);
        entries_.emplace(id, Entry{owner, std::move(object), weight});
        held_[owner] = Held{before.count + 1, before.weight + weight};
        return id;
    }

    // The object of `owner` under `id`, when it is there and of type T.
    template <class T>
    std::shared_ptr<T> get(std::string_view owner, std::uint32_t id) const {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(id);
        if (it == entries_.end() || it->second.owner != owner) return nullptr;
        return std::dynamic_pointer_cast<T>(it->second.object);
    }

    // Drops one object; false when `owner` holds none under `id`.
    bool close(std::string_view owner, std::uint32_t id) {
        std::shared_ptr<Resource> gone;  // let go outside the lock
        std::lock_guard lock(mutex_);
        auto it = entries_.find(id);
        if (it == entries_.end() || it->second.owner != owner) return false;
        gone = std::move(it->second.object);
        release(it->second);
        entries_.erase(it);
        return true;
    }

    // Drops everything `owner` holds (its page went away).
    void forget(std::string_view owner) {
        std::vector<std::shared_ptr<Resource>> gone;  // let go outside the lock
        std::lock_guard lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (it->second.owner == owner) {
                gone.push_back(std::move(it->second.object));
                it = entries_.erase(it);
            } else {
                ++it;
            }
        }
        if (auto held = held_.find(owner); held != held_.end()) held_.erase(held);
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }

private:
    struct Entry {
        std::string owner;
        std::shared_ptr<Resource> object;
        std::size_t weight = 0;
    };
    struct Held {
        std::size_t count = 0;
        std::size_t weight = 0;
    };

    void release(const Entry& entry) {
        auto held = held_.find(entry.owner);
        if (held == held_.end()) return;
        held->second.count -= 1;
        held->second.weight -= entry.weight;
        if (held->second.count == 0) held_.erase(held);
    }

    mutable std::mutex mutex_;
    std::uint64_t next_ = 1;
    std::map<std::uint32_t, Entry> entries_;
    std::map<std::string, Held, std::less<>> held_;
};

}  // namespace wsh
