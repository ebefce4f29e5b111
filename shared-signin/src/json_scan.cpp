/*
 * Walks a JSON text with a single cursor that moves forward and never back. The caller drives it:
 * object() and array() consume the punctuation and hand control to a callback at each value, and
 * the callback moves the cursor past that value with string(), integer(), skip() or a nested
 * object() or array(). A false or absent result can leave the cursor in the middle of a value, so
 * the reading should end there. After the outermost value the caller asks at_end() to rule out
 * trailing text.
 */
#include "shared-signin/src/json_scan.hpp"

#include <charconv>
#include <vector>

#include "shared-signin/src/text.hpp"

namespace velmo::signin {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Takes exactly four digits of either case and leaves the cursor to the caller. "00e9" builds up
// as 0, 0, 14, 233; a text that ends sooner gives no value.
std::optional<std::uint32_t> hex4(std::string_view text, std::size_t at) {
    if (at + 4 > text.size()) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const char c = text[i];
        std::uint32_t digit;
        if (is_digit(c))
            digit = static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<std::uint32_t>(c - 'A' + 10);
        else
            return std::nullopt;
        value = value * 16 + digit;
    }
    return value;
}

// The lead byte tells the length and each later byte carries six bits. U+20AC becomes E2 82 AC.
// read_string() passes no surrogates, so the three-byte branch never writes one.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

// Only a view is kept, so the text must outlive the scan. UTF-8 is checked once for the whole
// text, which lets read_string() copy bytes from 0x80 up without looking at them.
JsonScan::JsonScan(std::string_view text, std::size_t max_depth)
    : text_(text), max_depth_(max_depth), usable_(is_valid_utf8(text)) {}

void JsonScan::skip_white_space() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
        ++at_;
}

bool JsonScan::eat(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
        ++at_;
        return true;
    }
    return false;
}

// Judges by the first character alone: "nope" is a Literal here and fails only when read_literal()
// compares the word. Apart from white space, the cursor stays put.
JsonScan::Kind JsonScan::peek() {
    skip_white_space();
    if (!usable_ || at_ >= text_.size()) return Kind::None;
    const char c = text_[at_];
    if (c == '{') return Kind::Object;
    if (c == '[') return Kind::Array;
    if (c == '"') return Kind::String;
    if (c == '-' || is_digit(c)) return Kind::Number;
    if (c == 't' || c == 'f' || c == 'n') return Kind::Literal;
    return Kind::None;
}

namespace {

// Steps back out of a level that enter() went into, on every way out of the container.
struct LeaveLevel {
    std::size_t& depth;
    ~LeaveLevel() { --depth; }
};

}  // namespace

bool JsonScan::enter() {
    if (depth_ >= max_depth_) return false;
    ++depth_;
    return true;
}

bool JsonScan::object(const std::function<bool(const std::optional<std::string>& key)>& on_member) {
    if (peek() != Kind::Object || !enter()) return false;
    ++at_;
    // Created only after enter() has succeeded; a refused level was never counted and must not be
    // subtracted.
    const LeaveLevel leave{depth_};
    skip_white_space();
    if (eat('}')) return true;
    for (;;) {
        skip_white_space();
        std::string key;
        // A comma leads back here, so in {"a":1,} the closing brace is met where a key must start
        // and the object fails.
        const Decoded decoded = read_string(&key);
        if (decoded == Decoded::Bad) return false;
        skip_white_space();
        if (!eat(':')) return false;
        // A key with a lone surrogate is passed on as absent, so that its value is still consumed
        // and the members after it stay readable.
        std::optional<std::string> name;
        if (decoded == Decoded::Text) name = std::move(key);
        if (!on_member(name)) return false;
        skip_white_space();
        if (eat(',')) continue;
        return eat('}');
    }
}

bool JsonScan::array(const std::function<bool(std::size_t index)>& on_element) {
    if (peek() != Kind::Array || !enter()) return false;
    ++at_;
    const LeaveLevel leave{depth_};
    skip_white_space();
    if (eat(']')) return true;
    for (std::size_t index = 0;; ++index) {
        // After a trailing comma the callback is called with the cursor at the bracket, where
        // peek() gives None and each value reader fails.
        if (!on_element(index)) return false;
        skip_white_space();
        if (eat(',')) continue;
        return eat(']');
    }
}

std::optional<std::string> JsonScan::string() {
    if (peek() != Kind::String) return std::nullopt;
    std::string out;
    if (read_string(&out) != Decoded::Text) return std::nullopt;
    return out;
}

// The grammar is checked first and the digits are converted afterwards from the same span.
// 9223372036854775807 is read, one more is out of range and gives no value, and so does 1.0,
// because of its fraction.
std::optional<std::int64_t> JsonScan::integer() {
    if (peek() != Kind::Number) return std::nullopt;
    const std::size_t start = at_;
    bool integral = false;
    if (!read_number(integral) || !integral) return std::nullopt;
    std::int64_t value = 0;
    const char* first = text_.data() + start;
    const char* last = text_.data() + at_;
    auto [end, ec] = std::from_chars(first, last, value, 10);
    if (ec != std::errc() || end != last) return std::nullopt;
    return value;
}

bool JsonScan::skip() {
    // Open containers are kept as one flag each (object or array), never by recursion, so the
    // cost of any nesting is a pass over the bytes.
    std::vector<bool> open;
    // Each pass reads one value or opens one container. In [1,{"a":2}] the 1 is a whole value and
    // the comma asks for the next; the brace pushes a second flag and its key is read; the 2 ends
    // a value, the brace pops one flag, the bracket the other, and the empty stack ends the skip.
    for (;;) {
        // A value starts here.
        bool closed = false;
        switch (peek()) {
            case Kind::Object:
            case Kind::Array: {
                // Containers entered through object() and array() count together with those opened
                // here, so the limit holds for the true nesting of the text.
                if (depth_ + open.size() >= max_depth_) return false;
                const bool is_object = text_[at_] == '{';
                ++at_;
                open.push_back(is_object);
                skip_white_space();
                // An empty container is a whole value at once. Otherwise an object's first key and
                // colon are consumed here, so that the next pass starts at a value.
                if (eat(is_object ? '}' : ']')) {
                    open.pop_back();
                    closed = true;
                } else if (is_object) {
                    if (read_string(nullptr) == Decoded::Bad) return false;
                    skip_white_space();
                    if (!eat(':')) return false;
                }
                break;
            }
            case Kind::String:
                if (read_string(nullptr) == Decoded::Bad) return false;
                closed = true;
                break;
            case Kind::Number: {
                bool integral = false;
                if (!read_number(integral)) return false;
                closed = true;
                break;
            }
            case Kind::Literal:
                if (!read_literal()) return false;
                closed = true;
                break;
            case Kind::None:
                return false;
        }
        // After a whole value: go on in the container it ends, or close containers.
        while (closed) {
            if (open.empty()) return true;
            skip_white_space();
            if (eat(',')) {
                if (open.back()) {
                    skip_white_space();
                    if (read_string(nullptr) == Decoded::Bad) return false;
                    skip_white_space();
                    if (!eat(':')) return false;
                }
                closed = false;
            } else if (eat(open.back() ? '}' : ']')) {
                // The flag for closed stays set, since the container just ended is itself a whole
                // value inside the next one out.
                open.pop_back();
            } else {
                return false;
            }
        }
    }
}

bool JsonScan::at_end() {
    skip_white_space();
    return usable_ && at_ == text_.size();
}

// An unpaired surrogate does not stop the reading: the cursor still goes past the closing quote,
// so the caller can go on after the string. What `out` holds is then incomplete, and only a Text
// result may be used. With a null `out` the same checks run and nothing is stored.
JsonScan::Decoded JsonScan::read_string(std::string* out) {
    if (!usable_ || !eat('"')) return Decoded::Bad;
    Decoded result = Decoded::Text;
    while (at_ < text_.size()) {
        const char c = text_[at_++];
        if (c == '"') return result;
        if (static_cast<unsigned char>(c) < 0x20) return Decoded::Bad;
        if (c != '\\') {
            if (out) *out += c;
            continue;
        }
        if (at_ >= text_.size()) return Decoded::Bad;
        const char e = text_[at_++];
        char plain = 0;
        switch (e) {
            case '"':
            case '\\':
            case '/':
                plain = e;
                break;
            case 'b':
                plain = '\b';
                break;
            case 'f':
                plain = '\f';
                break;
            case 'n':
                plain = '\n';
                break;
            case 'r':
                plain = '\r';
                break;
            case 't':
                plain = '\t';
                break;
            case 'u': {
                auto unit = hex4(text_, at_);
                if (!unit) return Decoded::Bad;
                at_ += 4;
                std::uint32_t cp = *unit;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    // A high surrogate names a character only with a low one right after it.
                    std::optional<std::uint32_t> low;
                    if (at_ + 1 < text_.size() && text_[at_] == '\\' && text_[at_ + 1] == 'u')
                        low = hex4(text_, at_ + 2);
                    // The cursor stands just after the first escape, so whatever follows is read
                    // in its own right on the next pass.
                    if (!low || *low < 0xDC00 || *low > 0xDFFF) {
                        result = Decoded::Unpaired;
                        continue;
                    }
                    at_ += 6;
                    // Each half gives ten bits. D83D and DE00 make 0x10000 + 0xF400 + 0x200, which
                    // is U+1F600.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    result = Decoded::Unpaired;
                    continue;
                }
                if (out) append_utf8(*out, cp);
                continue;
            }
            default:
                return Decoded::Bad;
        }
        if (out) *out += plain;
    }
    return Decoded::Bad;
}

bool JsonScan::read_number(bool& integral) {
    auto digits = [&] {
        const std::size_t from = at_;
        while (at_ < text_.size() && is_digit(text_[at_])) ++at_;
        return at_ > from;
    };
    eat('-');
    if (at_ >= text_.size()) return false;
    // A leading zero stands alone. For 01 the number ends after the 0, and the 1 left at the
    // cursor fails in the caller as neither a separator nor the end.
    if (text_[at_] == '0')
        ++at_;
    else if (!digits())
        return false;
    integral = true;
    if (eat('.')) {
        if (!digits()) return false;
        integral = false;
    }
    if (eat('e') || eat('E')) {
        if (!eat('+')) eat('-');
        if (!digits()) return false;
        integral = false;
    }
    return true;
}

bool JsonScan::read_literal() {
    for (std::string_view word : {"true", "false", "null"}) {
        // Only the prefix is compared. In "truex" the word matches, and the x is refused by
        // whatever the caller expects next.
        if (text_.substr(at_, word.size()) == word) {
            at_ += word.size();
            return true;
        }
    }
    return false;
}

}  // namespace velmo::signin
