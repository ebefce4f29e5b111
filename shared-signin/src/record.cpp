#include "shared-signin/src/record.hpp"

#include <ctime>
#include <limits>
#include <nlohmann/json.hpp>

#include "shared-signin/src/vault.hpp"

namespace velmo::signin {
namespace {

bool is_alnum(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// SAX handler that enforces the stored-record grammar; nlohmann's DOM parser
// would merge duplicate keys and accept fractions.
class RecordReader final : public nlohmann::json::json_sax_t {
public:
    using json = nlohmann::json;

    std::optional<std::int64_t> v, updated_at;
    std::optional<std::string> user_id, refresh_token;

    bool complete() const { return finished_; }

    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(json::number_integer_t value) override { return integer(value, true); }
    bool number_unsigned(json::number_unsigned_t value) override {
        if (value > static_cast<json::number_unsigned_t>(std::numeric_limits<std::int64_t>::max()))
            return integer(0, false);
        return integer(static_cast<std::int64_t>(value), true);
    }
    bool number_float(json::number_float_t, const string_t&) override { return scalar(); }
    bool string(string_t& value) override {
        if (skipping()) return true;
        if (depth_ == 1 && form_ == Form::Object && field_ == Field::Unknown) return advance();
        auto* slot = string_slot();
        if (!slot) return false;
        *slot = std::move(value);
        return advance();
    }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override { return open(Form::Object); }
    bool start_array(std::size_t) override { return open(Form::Array); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& name) override {
        if (skipping()) return true;
        // Only the record's own object has keys here.
        if (name == "v") return pick(Field::V);
        if (name == "user_id") return pick(Field::UserId);
        if (name == "refresh_token") return pick(Field::RefreshToken);
        if (name == "updated_at") return pick(Field::UpdatedAt);
        field_ = Field::Unknown;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    enum class Form { None, Object, Array };
    enum class Field { None, V, UserId, RefreshToken, UpdatedAt, Unknown };

    Form form_ = Form::None;
    Field field_ = Field::None;
    int depth_ = 0;
    int skip_from_ = 0;  // depth of the outermost skipped container, 0 when none
    std::size_t elements_ = 0;
    bool finished_ = false;

    bool skipping() const { return skip_from_ != 0; }

    bool pick(Field f) {
        if (seen(f)) return false;
        field_ = f;
        return true;
    }

    bool seen(Field f) const {
        switch (f) {
            case Field::V:
                return v.has_value();
            case Field::UserId:
                return user_id.has_value();
            case Field::RefreshToken:
                return refresh_token.has_value();
            case Field::UpdatedAt:
                return updated_at.has_value();
            default:
                return false;
        }
    }

    // The field that the next value at depth 1 fills.
    Field current() const {
        if (form_ == Form::Object) return field_;
        static constexpr Field order[] = {Field::V, Field::UserId, Field::RefreshToken, Field::UpdatedAt};
        return elements_ < 4 ? order[elements_] : Field::None;
    }

    bool advance() {
        if (form_ == Form::Array) ++elements_;
        field_ = Field::None;
        return true;
    }

    std::optional<std::string>* string_slot() {
        if (depth_ != 1) return nullptr;
        switch (current()) {
            case Field::UserId:
                return &user_id;
            case Field::RefreshToken:
                return &refresh_token;
            default:
                return nullptr;
        }
    }

    bool scalar() {
        if (skipping()) return true;
        if (depth_ == 1 && form_ == Form::Object && field_ == Field::Unknown) return advance();
        return false;
    }

    bool integer(std::int64_t value, bool in_range) {
        if (skipping()) return true;
        if (depth_ != 1) return false;
        switch (current()) {
            case Field::V:
                if (!in_range || value < 0 || value > 255) return false;
                v = value;
                return advance();
            case Field::UpdatedAt:
                if (!in_range) return false;
                updated_at = value;
                return advance();
            case Field::Unknown:
                return advance();
            default:
                return false;
        }
    }

    bool open(Form form) {
        if (skipping()) {
            ++depth_;
            return true;
        }
        if (depth_ == 0) {
            if (finished_) return false;
            form_ = form;
            depth_ = 1;
            return true;
        }
        // A container is only allowed as the value of an unknown key.
        if (depth_ == 1 && form_ == Form::Object && field_ == Field::Unknown) {
            ++depth_;
            skip_from_ = depth_;
            return true;
        }
        return false;
    }

    bool close() {
        if (skipping()) {
            if (depth_ == skip_from_) {
                skip_from_ = 0;
                --depth_;
                return advance();
            }
            --depth_;
            return true;
        }
        if (depth_ != 1) return false;
        depth_ = 0;
        if (form_ == Form::Array && elements_ != 3 && elements_ != 4) return false;
        if (!v || !user_id || !refresh_token) return false;
        finished_ = true;
        return true;
    }
};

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
    // The JSON library skips a byte-order mark; a stored record never has one.
    if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    // The JSON library also stops at a NUL byte as if the text ended there, which
    // would let anything after it through; a raw NUL is never valid JSON.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    RecordReader reader;
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, true, false);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    if (!ok || !reader.complete()) return std::nullopt;
    if (*reader.v != SharedRecord::kVersion) return std::nullopt;
    if (!is_valid_user_id(*reader.user_id) || !is_valid_refresh_token(*reader.refresh_token))
        return std::nullopt;
    return SharedRecord(std::move(*reader.user_id), std::move(*reader.refresh_token),
                        reader.updated_at.value_or(0));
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
