// A reader of one JSON text that builds no tree: its caller reads the few values it needs and skips
// the rest. Stored records and platform replies are read this way, so that a value nobody reads can
// neither fail the text (a lone surrogate escape, a number beyond any double) nor cost more than a
// pass over its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace velmo::signin {

class JsonScan {
public:
    enum class Kind { Object, Array, String, Number, Literal, None };

    // A text that is not UTF-8 reads as nothing. `max_depth` bounds the nesting of containers.
    explicit JsonScan(std::string_view text, std::size_t max_depth = std::numeric_limits<std::size_t>::max());

    // The kind of the value that starts at the cursor, after white space; None for anything else.
    Kind peek();

    // Reads an object: `on_member` is called for each member with the cursor at its value, which it
    // must read or skip. The key is absent when it does not decode to text (a lone surrogate escape),
    // so it names no member a caller looks for. False when the text breaks the grammar or a call
    // answers false.
    bool object(const std::function<bool(const std::optional<std::string>& key)>& on_member);
    // Reads an array the same way; `on_element` gets the element's index.
    bool array(const std::function<bool(std::size_t index)>& on_element);

    // A string with its escapes decoded; absent when there is none here or it does not decode.
    std::optional<std::string> string();
    // A number written as an integer (no fraction, no exponent) within the signed 64-bit range.
    std::optional<std::int64_t> integer();
    // Any one value, checked against the grammar only.
    bool skip();
    // True when nothing but white space is left.
    bool at_end();

private:
    enum class Decoded { Text, Unpaired, Bad };

    void skip_white_space();
    bool eat(char c);
    // Reads a string at the cursor, decoding into `out` when given.
    Decoded read_string(std::string* out);
    // The extent of a number at the cursor; false when it breaks the grammar.
    bool read_number(bool& integral);
    bool read_literal();
    bool enter();

    std::string_view text_;
    std::size_t at_ = 0;
    std::size_t depth_ = 0;
    std::size_t max_depth_;
    bool usable_;
};

}  // namespace velmo::signin
