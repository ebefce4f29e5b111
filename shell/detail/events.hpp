// Which page listens to which event, per web view label. Used on the UI thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "wsh/result.hpp"

namespace wsh::detail {

class EventHub {
public:
    // A page may not hold more listeners than this at once.
    static constexpr std::size_t kMaxPerLabel = 10000;

    // Records a listener and answers its id (never 0); refused once the web view holds the most.
    Result<std::uint64_t> listen(const std::string& label, std::string event);
    // Removes one listener of `label`; unknown ids are ignored.
    void unlisten(const std::string& label, std::uint64_t id);
    // Drops every listener of a web view (it navigated away or was destroyed).
    void forget(const std::string& label);
    // The labels with at least one listener of `event`, in label order.
    std::vector<std::string> listeners_of(std::string_view event) const;
    bool listens(const std::string& label, std::string_view event) const;

private:
    std::uint64_t next_id_ = 1;
    std::map<std::string, std::map<std::uint64_t, std::string>, std::less<>> by_label_;
};

// Event names the page may use: letters, digits and "-/:_" only, not empty.
bool valid_event_name(std::string_view name);

// The script that hands an event to the page-side dispatcher published under `internals`.
std::string event_dispatch_script(std::string_view internals, std::string_view event,
                                  const std::string& payload_json);

}  // namespace wsh::detail
