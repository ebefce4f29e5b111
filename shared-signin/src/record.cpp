#include "shared-signin/src/record.hpp"

#include <ctime>

#include "shared-signin/src/json_scan.hpp"
#include "shared-signin/src/vault.hpp"

namespace velmo::signin {
namespace {

bool is_alnum(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

std::int64_t epoch_ms(std::int64_t seconds, long nanoseconds) {
    if (seconds < 0) return 0;
    return seconds * 1000 + nanoseconds / 1'000'000;
}

std::int64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return epoch_ms(ts.tv_sec, ts.tv_nsec);
}

bool is_token_charset(std::string_view text) {
    for (unsigned char c : text) {
        if (is_alnum(c)) continue;
        switch (c) {
            case '+':
            case '-':
            case '.':
            case '/':
            case '=':
            case '_':
            case '~':
                continue;
            default:
                return false;
        }
    }
    return true;
}

bool is_valid_user_id(std::string_view text) {
    if (text.empty() || text.size() > 64) return false;
    for (unsigned char c : text)
        if (!is_alnum(c) && c != '_' && c != '-') return false;
    return true;
}

bool is_valid_refresh_token(std::string_view text) {
    return text.size() >= 16 && text.size() <= 4096 && is_token_charset(text);
}

std::optional<SharedRecord> SharedRecord::create(std::string_view user_id, std::string_view refresh_token) {
    if (!is_valid_user_id(user_id) || !is_valid_refresh_token(refresh_token)) return std::nullopt;
    return SharedRecord(std::string(user_id), std::string(refresh_token), now_ms());
}

std::string SharedRecord::to_json() const {
    // The character rules guarantee that neither text needs an escape.
    std::string out;
    out.reserve(64 + user_id_.size() + refresh_token_.size());
    out += "{\"v\":";
    out += std::to_string(v_);
    out += ",\"user_id\":\"";
    out += user_id_;
    out += "\",\"refresh_token\":\"";
    out += refresh_token_;
    out += "\",\"updated_at\":";
    out += std::to_string(updated_at_);
    out += '}';
    return out;
}

std::optional<SharedRecord> parse_record(std::string_view text) {
    // Read with the scanner rather than a JSON tree: a tree merges a repeated key and takes a
    // fraction for an integer, and its reader fails on values that the record only skips.
    JsonScan scan(text);
    std::optional<std::int64_t> v, updated_at;
    std::optional<std::string> user_id, refresh_token;
    auto read_version = [&] {
        v = scan.integer();
        return v && *v >= 0 && *v <= 255;
    };
    auto read_updated_at = [&] {
        updated_at = scan.integer();
        return updated_at.has_value();
    };
    auto read_text = [&](std::optional<std::string>& slot) {
        slot = scan.string();
        return slot.has_value();
    };

    bool ok = false;
    if (scan.peek() == JsonScan::Kind::Object) {
        ok = scan.object([&](const std::optional<std::string>& key) {
            // One of the four keys given twice makes the text invalid; any other key is skipped
            // with its value, whatever that value is.
            if (key == "v") return !v && read_version();
            if (key == "user_id") return !user_id && read_text(user_id);
            if (key == "refresh_token") return !refresh_token && read_text(refresh_token);
            if (key == "updated_at") return !updated_at && read_updated_at();
            return scan.skip();
        });
    } else if (scan.peek() == JsonScan::Kind::Array) {
        std::size_t elements = 0;
        ok = scan.array([&](std::size_t index) {
            elements = index + 1;
            switch (index) {
                case 0:
                    return read_version();
                case 1:
                    return read_text(user_id);
                case 2:
                    return read_text(refresh_token);
                case 3:
                    return read_updated_at();
                default:
                    return false;
            }
        });
        ok = ok && elements >= 3;
    }
    if (!ok || !scan.at_end() || !v || !user_id || !refresh_token) return std::nullopt;
    if (*v != SharedRecord::kVersion) return std::nullopt;
    if (!is_valid_user_id(*user_id) || !is_valid_refresh_token(*refresh_token)) return std::nullopt;
    return SharedRecord(std::move(*user_id), std::move(*refresh_token), updated_at.value_or(0));
}

Result<std::optional<SharedRecord>> load_record(const VaultIds& ids) {
    auto entry = vault_entry(ids);
    if (!entry) return tl::unexpected(entry.error());
    auto text = entry->read_secret();
    if (!text) return tl::unexpected(text.error());
    if (!*text) return std::optional<SharedRecord>();
    return parse_record(**text);
}

}  // namespace velmo::signin
