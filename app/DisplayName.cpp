/*
 * Decides which text counts as a player's name and edits that text while it is typed. decode turns
 * bytes into code points and gives up at the first malformed sequence; prints then judges each
 * code point alone. Typing checks the whole text it would produce but lets spaces at the ends
 * stand, while isDisplayName refuses them, so finishedName trims before it asks.
 */
#include "app/DisplayName.h"

#include <optional>
#include <vector>

namespace vesk::app {

namespace {

// The code points of valid UTF-8 (shortest forms, no surrogates), or nothing.
std::optional<std::vector<char32_t>> decode(std::string_view text) {
    std::vector<char32_t> out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        int extra = 0;
        char32_t cp = 0;
        if (b0 < 0x80) {
            cp = b0;
        } else if (b0 >= 0xC2 && b0 <= 0xDF) {
            // 0xC0 and 0xC1 could only start an overlong form of an ASCII character, so two-byte
            // leads begin at 0xC2.
            extra = 1;
            cp = b0 & 0x1Fu;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            extra = 2;
            cp = b0 & 0x0Fu;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            extra = 3;
            cp = b0 & 0x07u;
        } else {
            return std::nullopt;
        }
        // The last continuation byte must lie inside the text: with i = 4 and extra = 2, a size of
        // 6 is cut short.
        if (i + static_cast<std::size_t>(extra) >= text.size()) return std::nullopt;
        for (int k = 1; k <= extra; ++k) {
            const auto b = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((b & 0xC0u) != 0x80u) return std::nullopt;
            // Each continuation byte adds six bits: C3 A9 gives 0x03, then (0x03 << 6) | 0x29 =
            // 0xE9.
            cp = (cp << 6) | (b & 0x3Fu);
        }
        // The lead byte cannot rule these out: E0 80 80 decodes to 0, and ED A0 80 to the
        // surrogate 0xD800.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return std::nullopt;
        out.push_back(cp);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

bool prints(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;  // controls
    // Marks that turn the direction of the text: a name could end in an override that makes
    // what follows it on the table read backwards.
    if (c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
        (c >= 0x2066 && c <= 0x2069))
        return false;
    // Invisible formatting, separators that break the line, and the non-characters.
    if (c == 0x00AD || (c >= 0x200B && c <= 0x200D) || (c >= 0x2060 && c <= 0x2064) ||
        c == 0xFEFF || c == 0x2028 || c == 0x2029 || (c >= 0xFDD0 && c <= 0xFDEF) ||
        (c & 0xFFFEu) == 0xFFFEu)
        return false;
    return true;
}

// Every character prints and there are at most 16 of them.
bool typable(std::string_view text) {
    auto chars = decode(text);
    // The limit counts code points, not bytes, so sixteen two-byte letters fit.
    if (!chars || chars->size() > kDisplayNameMaxChars) return false;
    for (char32_t c : *chars)
        if (!prints(c)) return false;
    return true;
}

}  // namespace

bool isDisplayName(std::string_view name) {
    // The empty test comes first because front and back need at least one character.
    if (name.empty() || name.front() == ' ' || name.back() == ' ') return false;
    return typable(name);
}

std::string nameOrCode(std::string_view name, const std::string& code) {
    return isDisplayName(name) ? std::string(name) : code;
}

Typed typeInto(std::string& current, std::string_view typed) {
    std::string next = current + std::string(typed);
    auto chars = decode(next);
    if (typed.empty() || !chars) return Typed::refused;
    for (char32_t c : *chars)
        if (!prints(c)) return Typed::refused;
    if (chars->size() > kDisplayNameMaxChars) return Typed::tooLong;
    // Reached only after every check, so a refused or too long input leaves current as it was.
    current = std::move(next);
    return Typed::taken;
}

void eraseLastChar(std::string& current) {
    // For C3 A9 the first pass drops A9 and goes on, the second drops C3 and stops.
    while (!current.empty()) {
        const auto b = static_cast<unsigned char>(current.back());
        current.pop_back();
        if ((b & 0xC0u) != 0x80u) break;  // the sequence's first byte
    }
}

std::string finishedName(std::string_view typed) {
    while (!typed.empty() && typed.front() == ' ')
        typed.remove_prefix(1);
    while (!typed.empty() && typed.back() == ' ')
        typed.remove_suffix(1);
    return isDisplayName(typed) ? std::string(typed) : std::string();
}

}  // namespace vesk::app
