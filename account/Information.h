#pragma once
// The hidden amount of a transaction document: `information`, 64 whole numbers in eight groups of
// eight (lead digit, six body digits, check digit). docs/ledger.md has the layout and the three
// fixed choices below; every writer and reader of one store must share them.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/Random.h"

namespace vesk::account {

inline constexpr std::size_t kInformationSize = 64;
// The largest masked amount S: six lead digits.
inline constexpr std::int64_t kMaxMasked = 999999;

// The check rule: the weighted sum of the six body digits, weights 7 3 1 7 3 1, modulo 10. Every
// weight is prime to 10, so changing any one body digit always breaks the check.
int checkDigit(const int* body);

// The offsets that mark a credit or a debit in position 57, counted from C8.
inline constexpr int kCreditOffset = 3;
inline constexpr int kDebitOffset = 8;

// Lays out `amount` over 56 drawn filler digits (positions 1..64 without the multiples of 8, in
// order). Nothing when |amount| plus the check digits would need more than six digits, or when
// a drawn value is not a digit.
std::optional<std::vector<int>> layInformation(std::int64_t amount,
                                               const std::array<int, 56>& filler);

// Seeds `random` with `seedSeconds` and lays `amount` over the 56 digits it draws next.
std::optional<std::vector<int>> encodeInformation(std::int64_t amount,
                                                  common::RandomGenerator& random,
                                                  std::uint32_t seedSeconds);
// The same, seeded with the wall clock in whole seconds: two postings encoded within the same
// second share their filler and check digits. `error` says why nothing was made.
std::optional<std::vector<int>> encodeInformation(std::int64_t amount,
                                                  common::RandomGenerator& random,
                                                  std::string* error = nullptr);

// True when the list has 64 entries and all eight check digits match their body digits.
bool verifyInformation(const std::vector<int>& list);

// The signed amount of a list that passed verifyInformation; nothing when it cannot be decoded
// (not 64 entries, a check digit or a lead of the masked amount that is not a digit, a digit
// count outside 1..6, or a masked amount smaller than its check digits). Any sign mark but the
// credit mark reads as a debit, whatever number position 57 holds.
std::optional<std::int64_t> decodeInformation(const std::vector<int>& list);

// `information` as a stored document holds it: nothing unless it is an array of whole numbers
// that fit an int.
std::optional<std::vector<int>> readInformation(const nlohmann::json& value);

// What a stored `information` is worth: the decoded amount when it reads, verifies and decodes;
// nothing otherwise (such a document counts for nothing).
std::optional<std::int64_t> amountOfInformation(const nlohmann::json& value);

}  // namespace vesk::account
