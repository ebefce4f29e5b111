// The device-wide sign-in record shared by the platform's desktop applications.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace velmo::signin {

struct VaultIds;

// A value or a plain error text.
template <class T>
using Result = tl::expected<T, std::string>;

// Every SharedRecord that exists satisfies the version, user id and token rules:
// it is made only by create() or by the strict reader.
class SharedRecord {
public:
    static constexpr std::uint8_t kVersion = 1;

    // Absent when the user id or the refresh token breaks a rule.
    static std::optional<SharedRecord> create(std::string_view user_id, std::string_view refresh_token);

    // Compact JSON with the keys v, user_id, refresh_token, updated_at in that order.
    std::string to_json() const;

    std::uint8_t v() const { return v_; }
    const std::string& user_id() const { return user_id_; }
    const std::string& refresh_token() const { return refresh_token_; }
    std::int64_t updated_at() const { return updated_at_; }

    bool operator==(const SharedRecord&) const = default;

private:
    SharedRecord(std::string user_id, std::string refresh_token, std::int64_t updated_at)
        : user_id_(std::move(user_id)), refresh_token_(std::move(refresh_token)), updated_at_(updated_at) {}
    friend std::optional<SharedRecord> parse_record(std::string_view text);

    std::uint8_t v_ = kVersion;
    std::string user_id_;
    std::string refresh_token_;
    std::int64_t updated_at_ = 0;
};

// Wall-clock milliseconds since the Unix epoch; 0 before the epoch.
std::int64_t now_ms();
// The same conversion for a given clock reading (seconds, nanoseconds).
std::int64_t epoch_ms(std::int64_t seconds, long nanoseconds);

// Every byte is one of A-Z a-z 0-9 + - . / = _ ~ (the empty text passes).
bool is_token_charset(std::string_view text);
// 1 to 64 bytes of A-Z a-z 0-9 _ -.
bool is_valid_user_id(std::string_view text);
// 16 to 4096 bytes of the token set.
bool is_valid_refresh_token(std::string_view text);

// The strict reader for stored texts: an object (any key order, unknown keys
// skipped with whatever value they hold, a known key twice is invalid) or an
// array of 3 or 4 elements, integer-only numbers, nothing but white space after
// the value; then the record rules. Absent for any failure.
std::optional<SharedRecord> parse_record(std::string_view text);

// The record under the coordinates: absent when there is none or the stored
// text is not a valid record (which is left untouched); the store's own text
// on a failure of the secret store.
Result<std::optional<SharedRecord>> load_record(const VaultIds& ids);

}  // namespace velmo::signin
