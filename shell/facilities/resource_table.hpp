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

namespace wsh {

struct Resource {
    virtual ~Resource() = default;
};

class ResourceTable {
public:
    // Keeps `object` for `owner` and answers its id (never 0, never reused).
    std::uint32_t add(const std::string& owner, std::shared_ptr<Resource> object) {
        std::lock_guard lock(mutex_);
        const std::uint32_t id = next_++;
        entries_.emplace(id, Entry{owner, std::move(object)});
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
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }

private:
    struct Entry {
        std::string owner;
        std::shared_ptr<Resource> object;
    };
    mutable std::mutex mutex_;
    std::uint32_t next_ = 1;
    std::map<std::uint32_t, Entry> entries_;
};

}  // namespace wsh
