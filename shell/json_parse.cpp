#include "detail/json_parse.hpp"

#include <simdjson.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace wsh::detail {

namespace {

Json json_of(simdjson::dom::element element) {
    using Type = simdjson::dom::element_type;
    switch (element.type()) {
        case Type::NULL_VALUE:
            return nullptr;
        case Type::BOOL:
            return bool(element.get_bool().value_unsafe());
        case Type::INT64: {
            // The reference parser keeps every integer that is not negative as unsigned.
            const std::int64_t value = element.get_int64().value_unsafe();
            if (value >= 0) return Json(static_cast<std::uint64_t>(value));
            return Json(value);
        }
        case Type::UINT64:
            return Json(static_cast<std::uint64_t>(element.get_uint64().value_unsafe()));
        case Type::DOUBLE:
            return Json(static_cast<double>(element.get_double().value_unsafe()));
        case Type::STRING: {
            const std::string_view text = element.get_string().value_unsafe();
            return Json(std::string(text));
        }
        case Type::ARRAY: {
            const simdjson::dom::array items = element.get_array().value_unsafe();
            Json array = Json::array();
            array.get_ref<Json::array_t&>().reserve(items.size());
            for (simdjson::dom::element item : items) array.push_back(json_of(item));
            return array;
        }
        case Type::OBJECT: {
            const simdjson::dom::object fields = element.get_object().value_unsafe();
            Json object = Json::object();
            auto& map = object.get_ref<Json::object_t&>();
            // A repeated name keeps its last value, as the reference parser does.
            for (simdjson::dom::key_value_pair field : fields)
                map[std::string(field.key)] = json_of(field.value);
            return object;
        }
    }
    return nullptr;
}

// Calls up to this size are copied into a padded buffer that each thread keeps; a rare longer
// one gets a buffer of its own, so that it does not stay allocated.
constexpr std::size_t kKeptPadding = 16 << 20;

// Text the fast parser could read differently: "-0" is a signed integer zero to the reference
// parser and plain zero to the fast one. Strings count too, which only costs the fast path.
bool has_minus_zero(std::string_view text) {
    return text.find("-0") != std::string_view::npos;
}

}  // namespace

std::optional<Json> parse_json(std::string_view text) {
    if (!has_minus_zero(text)) {
        // Kept per thread, so its buffers are reused from call to call: the parser's, and the
        // padded copy of the text it reads (a fresh one per call would cost a page fault for
        // every 4 KiB of a long call).
        thread_local simdjson::dom::parser parser;
        thread_local std::vector<char> padded;
        const std::size_t needed = text.size() + simdjson::SIMDJSON_PADDING;
        simdjson::dom::element root;
        simdjson::error_code error;
        if (needed <= kKeptPadding) {
            if (padded.size() < needed) padded.resize(needed);
            std::memcpy(padded.data(), text.data(), text.size());
            std::memset(padded.data() + text.size(), 0, simdjson::SIMDJSON_PADDING);
            error = parser.parse(padded.data(), text.size(), false).get(root);
        } else {
            error = parser.parse(text.data(), text.size()).get(root);
        }
        if (error == simdjson::SUCCESS) return json_of(root);
    }
    // Whatever the fast parser refuses (numbers past 64 bits, a byte order mark, a NUL after
    // the value...) gets the reference parser's verdict.
    Json parsed = Json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

}  // namespace wsh::detail
