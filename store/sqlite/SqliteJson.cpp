/*
 * Parses stored JSON text in two stages: a one-pass recursive-descent reader tries first, and
 * nlohmann's parser runs only when that reader declines. Inside the reader, value() looks at one
 * character and dispatches to object(), array(), string(), literal() or number(), and the two
 * containers call value() again for their contents. They all advance one shared cursor and report
 * trouble through one sticky flag instead of exceptions. An empty result from the quick reader
 * therefore means "not taken", which is not yet "invalid"; readBody() settles that and also
 * insists on an object at the top.
 */
#include "store/sqlite/SqliteJson.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <utility>

namespace vesk::store::sqlite {

namespace {

using nlohmann::json;

// Deeper than anything the game stores; deeper text goes to the full parser, which needs no
// stack for it.
constexpr int kMaxDepth = 64;

// Reads one text once: the cursor only moves forward and the failure flag is never reset, so each
// text needs a new reader. It keeps pointers into the caller's text, which must outlive it.
class PlainReader {
  public:
    explicit PlainReader(std::string_view text)
        : p_(text.data()), end_(text.data() + text.size()) {}

    std::optional<json> read() {
        json v = value(0);
        skipSpace();
        // Text left after the first value is a failure too: for "{} x" the cursor stops at the x.
        if (failed_ || p_ != end_) return std::nullopt;
        return v;
    }

  private:
    // Gives up on the text; what was read so far is thrown away.
    json fail() {
        failed_ = true;
        // With the cursor at the end, the end checks in the callers stop their loops too, even
        // where failed_ is not tested.
        p_ = end_;
        return json();
    }

    // Exactly the four characters JSON counts as white space; isspace() would also let vertical
    // tabs and form feeds through.
    void skipSpace() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t'))
            ++p_;
    }

    // What follows the word is left to the caller: "truex" matches here, then fails on the x.
    json literal(std::string_view word, json v) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() ||
            std::string_view(p_, word.size()) != word)
            return fail();
        p_ += word.size();
        return v;
    }

    // The result means something only while failed_ is false, since a failure also comes back as a
    // null or an empty text.
    json value(int depth) {
        skipSpace();
        if (p_ == end_) return fail();
        switch (*p_) {
            case '{':
                return object(depth + 1);
            case '[':
                return array(depth + 1);
            case '"':
                return json(string());
            case 't':
                return literal("true", true);
            case 'f':
                return literal("false", false);
            case 'n':
                return literal("null", nullptr);
            default:
                return number();
        }
    }

    json object(int depth) {
        // The outermost container has depth 1, so 64 nested levels are read and the 65th gives up.
        if (depth > kMaxDepth) return fail();
        ++p_;  // '{'
        json::object_t members;
        skipSpace();
        if (p_ != end_ && *p_ == '}') {
            ++p_;
            return json(std::move(members));
        }
        for (;;) {
            skipSpace();
            if (p_ == end_ || *p_ != '"') return fail();
            std::string key = string();
            skipSpace();
            // Also catches a key that failed to read, because string() then left the cursor at the
            // end.
            if (p_ == end_ || *p_ != ':') return fail();
            ++p_;
            json member = value(depth);
            if (failed_) return json();
            // A repeated key keeps its last value, as the full parser does.
            members[std::move(key)] = std::move(member);
            skipSpace();
            if (p_ == end_) return fail();
            if (*p_ == ',') {
                // A quote must come next, so the trailing comma in {"a":1,} is refused.
                ++p_;
                continue;
            }
            if (*p_ != '}') return fail();
            ++p_;
            return json(std::move(members));
        }
    }

    json array(int depth) {
        if (depth > kMaxDepth) return fail();
        ++p_;  // '['
        json::array_t items;
        // For "[1,2,3]" two commas give room for 3. Each scan stops at the next bracket, brace or
        // quote, so nested arrays do not scan the same text again.
        items.reserve(flatLength());
        skipSpace();
        if (p_ != end_ && *p_ == ']') {
            ++p_;
            return json(std::move(items));
        }
        for (;;) {
            // After a trailing comma, as in "[1,]", value() meets the bracket, takes it for a
            // number and fails.
            items.push_back(value(depth));
            if (failed_) return json();
            skipSpace();
            if (p_ == end_) return fail();
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ != ']') return fail();
            ++p_;
            return json(std::move(items));
        }
    }

    // The number of items of an array of plain values (numbers, literals) ahead, so that it is
    // made once at its size; 0 (no guess) when the items hold texts or nest.
    std::size_t flatLength() const {
        std::size_t commas = 0;
        for (const char* q = p_; q != end_; ++q) {
            switch (*q) {
                case ',':
                    ++commas;
                    break;
                case ']':
                    return commas + 1;
                case '[':
                case '{':
                case '"':
                    return 0;
                default:
                    break;
            }
        }
        return 0;
    }

    // ASCII text with the one-letter escapes only; anything else is the full parser's.
    std::string string() {
        ++p_;  // '"'
        std::string out;
        // Start of the stretch not yet copied. Plain characters are appended in one piece at the
        // next escape or the closing quote.
        const char* run = p_;
        for (;;) {
            if (p_ == end_) return failText();
            // Where char is signed, bytes from 0x80 up would be negative and the range test below
            // would misjudge them.
            auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                out.append(run, p_);
                ++p_;
                return out;
            }
            if (c < 0x20 || c >= 0x80) return failText();
            if (c != '\\') {
                ++p_;
                continue;
            }
            out.append(run, p_);
            if (++p_ == end_) return failText();
            switch (*p_) {
                case '"':
                case '\\':
                case '/':
                    out += *p_;
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                default:
                    return failText();
            }
            run = ++p_;
        }
    }

    std::string failText() {
        fail();
        return {};
    }

    // JSON's number grammar; whole numbers that fit become integers (unsigned when not
    // negative), the rest doubles, as the full parser makes them. Anything that does not fit
    // goes to the full parser.
    json number() {
        const char* start = p_;
        bool negative = p_ != end_ && *p_ == '-';
        if (negative) ++p_;
        auto digit = [this] { return p_ != end_ && *p_ >= '0' && *p_ <= '9'; };
        if (!digit()) return fail();
        const char* digits = p_;
        // A leading zero stands alone: "01" ends after the 0, and the caller then refuses the 1.
        if (*p_ == '0') {
            ++p_;
        } else {
            while (digit())
                ++p_;
        }
        bool whole = true;
        if (p_ != end_ && *p_ == '.') {
            whole = false;
            ++p_;
            if (!digit()) return fail();
            while (digit())
                ++p_;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            whole = false;
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (!digit()) return fail();
            while (digit())
                ++p_;
        }
        // The sign is not counted, and 18 digits also fit a signed 64-bit integer, so the negation
        // below cannot overflow.
        if (whole && p_ - digits <= 18) {
            // Up to 18 digits cannot overflow.
            std::uint64_t v = 0;
            for (const char* d = digits; d != p_; ++d)
                v = v * 10 + static_cast<std::uint64_t>(*d - '0');
            if (negative) return json(-static_cast<std::int64_t>(v));
            return json(v);
        }
        // From 19 digits on the value may or may not fit: 18446744073709551615 is still taken as
        // unsigned, one more is out of range and fails.
        if (whole) {
            if (negative) {
                std::int64_t v = 0;
                auto [end, ec] = std::from_chars(start, p_, v);
                if (ec != std::errc() || end != p_) return fail();
                return json(v);
            }
            std::uint64_t v = 0;
            auto [end, ec] = std::from_chars(start, p_, v);
            if (ec != std::errc() || end != p_) return fail();
            return json(v);
        }
        double v = 0;
        // Reads the same in every locale, unlike strtod(). A value out of a double's range, such
        // as 1e999, is an error here.
        auto [end, ec] = std::from_chars(start, p_, v);
        if (ec != std::errc() || end != p_) return fail();
        return json(v);
    }

    const char* p_;
    const char* end_;
    bool failed_ = false;
};

}  // namespace

std::optional<nlohmann::json> readPlainJson(std::string_view text) {
    return PlainReader(text).read();
}

std::optional<nlohmann::json> readBody(std::string_view text) {
    auto body = readPlainJson(text);
    if (!body) {
        // The last argument turns exceptions off, so bad text comes back as a discarded value.
        auto full = json::parse(text.begin(), text.end(), nullptr, false);
        if (full.is_discarded()) return std::nullopt;
        body = std::move(full);
    }
    // Applies to both readers: "[1]" is valid JSON but no body, and is refused without a second
    // parse.
    if (!body->is_object()) return std::nullopt;
    return body;
}

}  // namespace vesk::store::sqlite
