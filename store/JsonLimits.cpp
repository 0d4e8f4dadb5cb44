/*
 * Bounds how deeply JSON is nested and picks single members out of JSON text without building a
 * document from it. The depth limit is applied either to a value already parsed or to raw text,
 * and both forms count the outermost array or object as level 1. The two lookups walk the
 * top-level object with a Scanner, a cursor that moves forward over the text as they take
 * punctuation, keys and values in turn. What they return are views into the caller's text, so that
 * text must outlive the results.
 */
#include "store/JsonLimits.h"

#include <utility>

namespace vesk::store {

// Walks the tree with a list of its own instead of recursion, so deep nesting cannot exhaust the
// call stack. With maxDepth 1, [1] passes, while [[1]] fails when the inner array comes up at
// depth 2. A bare scalar passes under any limit.
bool withinDepth(const nlohmann::json& value, int maxDepth) {
    std::vector<std::pair<const nlohmann::json*, int>> pending{{&value, 1}};
    while (!pending.empty()) {
        // Copied out before pop_back, which destroys the entry.
        auto [v, depth] = pending.back();
        pending.pop_back();
        if (!v->is_structured()) continue;
        if (depth > maxDepth) return false;
        for (const auto& item : *v) {
            if (item.is_structured()) pending.emplace_back(&item, depth + 1);
        }
    }
    return true;
}

// Needs one pass and a counter, so it can run before any parsing. It checks nesting only, not
// whether the text is valid JSON.
bool textWithinDepth(std::string_view text, int maxDepth) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (c == '\\') {
                // Steps over the escaped character, so that \" does not end the string and expose
                // brackets inside it to the count.
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > maxDepth) return false;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return true;
}

namespace {

// A small scanner over JSON text that finds where values end, without building them.
class Scanner {
  public:
    explicit Scanner(std::string_view text) : text_(text) {}

    void space() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' ||
                                       text_[pos_] == '\r' || text_[pos_] == '\t'))
            ++pos_;
    }
    bool take(char c) {
        space();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool peek(char c) {
        space();
        return pos_ < text_.size() && text_[pos_] == c;
    }
    // A string's raw contents (escapes left as they are).
    std::optional<std::string_view> string() {
        if (!take('"')) return std::nullopt;
        std::size_t start = pos_;
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (c == '\\') {
                pos_ += 2;
                continue;
            }
            // The post-increment measures up to the closing quote, then leaves the cursor past it:
            // for "ab" at 0, start is 1, the quote is at 3, and the view has length 2.
            if (c == '"') return text_.substr(start, pos_++ - start);
            ++pos_;
        }
        return std::nullopt;
    }
    // Skips one value of any kind; its text, or nothing when the text ends first.
    std::optional<std::string_view> value() {
        space();
        std::size_t start = pos_;
        if (pos_ >= text_.size()) return std::nullopt;
        char c = text_[pos_];
        if (c == '"') {
            if (!string()) return std::nullopt;
            return text_.substr(start, pos_ - start);
        }
        if (c == '{' || c == '[') {
            // The loop starts on the opening bracket itself, so depth is 1 before any closer can
            // lower it. Both bracket kinds share the counter; matching pairs are not checked.
            std::size_t depth = 0;
            bool inString = false;
            for (; pos_ < text_.size(); ++pos_) {
                char d = text_[pos_];
                if (inString) {
                    if (d == '\\') {
                        ++pos_;
                    } else if (d == '"') {
                        inString = false;
                    }
                } else if (d == '"') {
                    inString = true;
                } else if (d == '{' || d == '[') {
                    ++depth;
                } else if (d == '}' || d == ']') {
                    if (--depth == 0) {
                        ++pos_;
                        return text_.substr(start, pos_ - start);
                    }
                }
            }
            return std::nullopt;
        }
        // A number or literal runs up to the next delimiter, so whitespace before that delimiter
        // stays in the view.
        while (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != '}' &&
               text_[pos_] != ']')
            ++pos_;
        return text_.substr(start, pos_ - start);
    }
    std::size_t position() const { return pos_; }
    void seek(std::size_t pos) { pos_ = pos; }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

// For {"n":1,"rows":[{"a":1},2]} and member rows, n is skipped and the items are {"a":1} and 2. An
// empty array gives an empty list, whereas a missing member or text that breaks off gives nullopt.
std::optional<std::vector<std::string_view>> arrayItemsOf(std::string_view text,
                                                          std::string_view member) {
    Scanner s(text);
    if (!s.take('{')) return std::nullopt;
    if (s.take('}')) return std::nullopt;
    for (;;) {
        auto key = s.string();
        if (!key || !s.take(':')) return std::nullopt;
        // Keys are compared in raw form, escapes included. A match that holds no array is skipped
        // like any other member, and the search goes on.
        if (*key == member && s.peek('[')) {
            s.take('[');
            std::vector<std::string_view> items;
            if (s.take(']')) return items;
            for (;;) {
                auto item = s.value();
                if (!item) return std::nullopt;
                items.push_back(*item);
                if (s.take(',')) continue;
                if (s.take(']')) return items;
                return std::nullopt;
            }
        }
        if (!s.value()) return std::nullopt;
        if (s.take(',')) continue;
        return std::nullopt;
    }
}

// An empty result covers a missing key, a value that is not a string, and an empty string alike.
std::string_view plainStringMember(std::string_view text, std::string_view key) {
    Scanner s(text);
    if (!s.take('{') || s.take('}')) return {};
    for (;;) {
        auto name = s.string();
        if (!name || !s.take(':')) return {};
        std::size_t at = s.position();
        if (*name == key && s.peek('"')) {
            auto v = s.string();
            // The view cannot hold decoded text, so a string with any escape is refused rather
            // than returned raw.
            if (v && v->find('\\') == std::string_view::npos) return *v;
            return {};
        }
        s.seek(at);
        if (!s.value()) return {};
        if (!s.take(',')) return {};
    }
}

}  // namespace vesk::store
