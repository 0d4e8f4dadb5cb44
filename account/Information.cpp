/*
 * Hides a signed amount in a list of 64 numbers and reads it back. Writing fills the groups with
 * drawn digits, computes their check digits, adds the sum of those to the amount's size, and
 * spreads the result over the lead positions. Reading runs readInformation, verifyInformation and
 * decodeInformation in that order, as amountOfInformation does. The check digits cover the bodies
 * but not the leads, which is why the leads can be overwritten last.
 */
#include "account/Information.h"

#include <cmath>
#include <limits>

namespace vesk::account {

namespace {

constexpr int kWeights[6] = {7, 3, 1, 7, 3, 1};

bool isDigit(int v) {
    return v >= 0 && v <= 9;
}

// Index into the list of position p (1..64).
constexpr std::size_t at(int position) {
    return static_cast<std::size_t>(position - 1);
}

int checkOfGroup(const std::vector<int>& list, int group) {
    return list[at(8 * group)];
}

// The body of group 1 is positions 2 to 7, that of group 8 positions 58 to 63.
bool bodyIsDigits(const std::vector<int>& list, int group) {
    for (int p = 8 * group - 6; p <= 8 * group - 1; ++p) {
        if (!isDigit(list[at(p)])) return false;
    }
    return true;
}

}  // namespace

// `body` must point to six ints. For 1 2 3 4 5 6 the sum is 7+6+3+28+15+6 = 65, so the check digit
// is 5.
int checkDigit(const int* body) {
    int sum = 0;
    for (int i = 0; i < 6; ++i)
        sum += kWeights[i] * body[i];
    return sum % 10;
}

// With 25 and a filler of all ones, each check digit is 22 % 10 = 2 and their sum 16, so 41 is
// hidden. Position 1 becomes 2+2 = 4 for two digits, position 9 holds 1, position 17 holds 4, and
// position 57 becomes 2+3 = 5 for a credit.
std::optional<std::vector<int>> layInformation(std::int64_t amount,
                                               const std::array<int, 56>& filler) {
    // Bounding the amount first keeps the negation and the sum below from overflowing.
    if (amount > kMaxMasked || amount < -kMaxMasked) return std::nullopt;
    std::vector<int> list(kInformationSize, 0);
    std::size_t next = 0;
    for (int p = 1; p <= 64; ++p) {
        if (p % 8 == 0) {
            // Positions rise, so the six body digits before this one are already laid.
            list[at(p)] = checkDigit(&list[at(p - 6)]);
        } else {
            int digit = filler[next++];
            if (!isDigit(digit)) return std::nullopt;
            list[at(p)] = digit;
        }
    }
    std::int64_t checks = 0;
    for (int g = 1; g <= 8; ++g)
        checks += checkOfGroup(list, g);
    std::int64_t masked = (amount < 0 ? -amount : amount) + checks;
    // The check digits can push a permitted amount over the limit: 999990 plus 16 needs seven
    // digits.
    if (masked > kMaxMasked) return std::nullopt;
    std::string digits = std::to_string(masked);
    int length = static_cast<int>(digits.size());
    // Lead digits only: the check digits computed above still hold.
    list[at(1)] = checkOfGroup(list, 1) + length;
    for (int i = 1; i <= length; ++i) {
        // Lowest digit first, from position 9 up to 49 at most, so position 57 stays free for the
        // sign.
        list[at(8 * i + 1)] = digits[static_cast<std::size_t>(length - i)] - '0';
    }
    // Zero takes the debit mark and still decodes to 0.
    int offset = amount > 0 ? kCreditOffset : kDebitOffset;
    list[at(57)] = (checkOfGroup(list, 8) + offset) % 10;
    return list;
}

std::optional<std::vector<int>> encodeInformation(std::int64_t amount,
                                                  common::RandomGenerator& random,
                                                  std::uint32_t seedSeconds) {
    // Reseeding makes the filler depend on the seed, not on what the generator drew before.
    random.seed(seedSeconds);
    std::array<int, 56> filler{};
    for (auto& digit : filler)
        digit = random.uniform(0, 9);
    return layInformation(amount, filler);
}

std::optional<std::vector<int>> encodeInformation(std::int64_t amount,
                                                  common::RandomGenerator& random,
                                                  std::string* error) {
    auto list = encodeInformation(amount, random, common::wallClockSeconds());
    if (!list && error) {
        *error = "the amount " + std::to_string(amount) +
                 " is too large to hide in six digits with its check digits";
    }
    return list;
}

bool verifyInformation(const std::vector<int>& list) {
    if (list.size() != kInformationSize) return false;
    for (int g = 1; g <= 8; ++g) {
        if (!bodyIsDigits(list, g)) return false;
        // Bodies of digits give a check of 0 to 9, so a match also proves that the check digit is
        // a digit.
        if (checkOfGroup(list, g) != checkDigit(&list[at(8 * g - 6)])) return false;
    }
    return true;
}

std::optional<std::int64_t> decodeInformation(const std::vector<int>& list) {
    if (list.size() != kInformationSize) return std::nullopt;
    // Only what the reading below looks at must make sense: the check digits, position 1, the
    // leads that carry the masked amount's digits, and position 57. Position 1 and position 57
    // are whole numbers taken as they stand (a sign mark that is not the credit mark is a
    // debit, whatever it holds); the leads of groups L+2 to 7 are filler and never read.
    for (int g = 1; g <= 8; ++g) {
        if (!isDigit(checkOfGroup(list, g))) return std::nullopt;
    }
    // Worked out in 64 bits because position 1 may hold any int. Adding 10 also accepts a writer
    // that reduced the sum: 15 and 5 with check digit 9 both give 6.
    std::int64_t length = std::int64_t{list[at(1)]} - checkOfGroup(list, 1);
    if (length < 0) length += 10;
    if (length < 1 || length > 6) return std::nullopt;
    std::int64_t masked = 0;
    // Starts at the highest digit: for length 2 it reads position 17, then position 9.
    for (int g = static_cast<int>(length) + 1; g >= 2; --g) {
        int digit = list[at(8 * g - 7)];
        if (!isDigit(digit)) return std::nullopt;
        masked = masked * 10 + digit;
    }
    std::int64_t checks = 0;
    for (int g = 1; g <= 8; ++g)
        checks += checkOfGroup(list, g);
    std::int64_t amount = masked - checks;
    if (amount < 0) return std::nullopt;
    std::int64_t mark = std::int64_t{list[at(57)]} - checkOfGroup(list, 8);
    // Undoes the modulo used in writing: check digit 9 with a credit is stored as 2, and 2-9+10 =
    // 3.
    if (mark < 0) mark += 10;
    return mark == kCreditOffset ? amount : -amount;
}

std::optional<std::vector<int>> readInformation(const nlohmann::json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<int> list;
    list.reserve(value.size());
    constexpr auto lo = static_cast<double>(std::numeric_limits<int>::min());
    constexpr auto hi = static_cast<double>(std::numeric_limits<int>::max());
    for (const auto& entry : value) {
        if (entry.is_number_integer()) {
            // Unsigned values get their own branch, since a very large one would turn negative if
            // read as int64_t.
            if (entry.is_number_unsigned()) {
                auto u = entry.get<std::uint64_t>();
                if (u > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
                    return std::nullopt;
                }
                list.push_back(static_cast<int>(u));
            } else {
                auto i = entry.get<std::int64_t>();
                if (i < std::numeric_limits<int>::min() || i > std::numeric_limits<int>::max()) {
                    return std::nullopt;
                }
                list.push_back(static_cast<int>(i));
            }
        } else if (entry.is_number_float()) {
            // 3.0 is a whole number as some writers put it; 3.5 is not.
            double d = entry.get<double>();
            // The range is checked before the cast, which is undefined for a double that does not
            // fit an int.
            if (!std::isfinite(d) || d != std::floor(d) || d < lo || d > hi) return std::nullopt;
            list.push_back(static_cast<int>(d));
        } else {
            return std::nullopt;
        }
    }
    return list;
}

std::optional<std::int64_t> amountOfInformation(const nlohmann::json& value) {
    auto list = readInformation(value);
    // Verifying comes first because decoding does not look at the body digits.
    if (!list || !verifyInformation(*list)) return std::nullopt;
    return decodeInformation(*list);
}

}  // namespace vesk::account
