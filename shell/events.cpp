/*
 * Keeps a table of which web view label listens to which event name, and builds the script that
 * carries an event into a page. A listener enters through listen and leaves singly through
 * unlisten or with its whole label through forget, while the two queries scan the stored names.
 * The table takes no lock and relies on being used from one thread.
 */
#include "detail/events.hpp"

#include "detail/json_text.hpp"

namespace wsh::detail {

Result<std::uint64_t> EventHub::listen(const std::string& label, std::string event) {
    // A refusal leaves no empty map behind, since it needs 10000 entries already stored under the
    // label.
    auto& entries = by_label_[label];
    if (entries.size() >= kMaxPerLabel) return fail("event: a page may hold at most 10000 listeners");
    // One counter serves all labels and ids are not reused, so a late unlisten cannot hit a newer
    // listener.
    const std::uint64_t id = next_id_++;
    entries.emplace(id, std::move(event));
    return id;
}

void EventHub::unlisten(const std::string& label, std::uint64_t id) {
    auto it = by_label_.find(label);
    if (it == by_label_.end()) return;
    it->second.erase(id);
    if (it->second.empty()) by_label_.erase(it);
}

void EventHub::forget(const std::string& label) {
    by_label_.erase(label);
}

bool EventHub::listens(const std::string& label, std::string_view event) const {
    auto it = by_label_.find(label);
    if (it == by_label_.end()) return false;
    for (const auto& [id, name] : it->second)
        if (name == event) return true;
    return false;
}

std::vector<std::string> EventHub::listeners_of(std::string_view event) const {
    std::vector<std::string> labels;
    for (const auto& [label, entries] : by_label_) {
        for (const auto& [id, name] : entries) {
            if (name == event) {
                labels.push_back(label);
                // One match is enough: a label with three listeners of the event is still returned
                // once.
                break;
            }
        }
    }
    return labels;
}

bool valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (unsigned char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::string event_dispatch_script(std::string_view internals, std::string_view event,
                                  const std::string& payload_json) {
    // Everything page-controlled goes in as JSON text, so it can never break out of the call.
    const std::string global = compact_json(Json(std::string(internals)));
    const std::string name = compact_json(Json(std::string(event)));
    // payload_json is pasted in as it stands, so it must already be JSON text. On a page without a
    // dispatcher the script does nothing.
    return "(function(){var i=window[" + global +
           "];if(i&&typeof i.dispatchEvent==='function')i.dispatchEvent({event:" + name +
           ",payload:" + payload_json + "});})();";
}

}  // namespace wsh::detail
