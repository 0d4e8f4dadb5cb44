/*
 * Draws table codes and checks them, whole or one typed character at a time, against a single
 * alphabet.
 */
#include "app/TableCode.h"

#include "engine/SystemRandom.h"

namespace vesk::app {

std::string drawTableCode() {
    static_assert(kTableCodeAlphabet.size() == 25);
    std::string code;
    unsigned char bytes[16];
    // Rejection keeps every character uniform: 250 = 25 * 10 byte values.
    while (code.size() < kTableCodeLength) {
        if (!engine::systemRandomBytes(bytes, sizeof bytes)) return {};
        for (unsigned char b : bytes) {
            if (code.size() == kTableCodeLength) break;
            // Bytes 250 to 255 are skipped; 52, for example, gives 52 % 25 = 2, the letter D.
            if (b < 250) code += kTableCodeAlphabet[b % kTableCodeAlphabet.size()];
        }
    }
    return code;
}

bool isTableCode(std::string_view code) {
    if (code.size() != kTableCodeLength) return false;
    for (char c : code)
        if (kTableCodeAlphabet.find(c) == std::string_view::npos) return false;
    return true;
}

char tableCodeChar(std::string_view typed) {
    if (typed.size() != 1) return 0;
    char c = typed[0];
    // Raised before the lookup, as the alphabet has capitals only: k becomes K, while o becomes O
    // and gives 0.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return kTableCodeAlphabet.find(c) == std::string_view::npos ? 0 : c;
}

}  // namespace vesk::app
