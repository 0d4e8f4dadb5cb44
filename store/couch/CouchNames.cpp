/*
 * Builds the names the hosted backend uses: database names, document ids, key ranges, ordered ids
 * and random tokens. Database names and document ids use separate escapings, because their
 * permitted characters differ. A document id joins an escaped collection and an escaped own part
 * around `kSeparator`; the range functions bound a collection's ids, and `ownPart` reverses the
 * join. Where a collection lives is decided by `placeOf`, from which `operatorDatabaseName`
 * derives the database. An empty database name means refusal and has to be checked by callers.
 */
#include "store/couch/CouchNames.h"

#include <cstdio>
#include <ctime>
#include <random>

namespace vesk::store::couch {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";
constexpr char kLowerHex[] = "0123456789abcdef";
// The server's longest database name.
constexpr std::size_t kMaxDatabaseName = 238;

bool isAlnum(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Capitals only, matching the digits `escapeName` writes; a lowercase escape is refused as
// foreign.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The high half of the byte comes first: '/' is 0x2F, so with '%' and capital digits it becomes
// "%2F".
void appendEscape(std::string& out, char prefix, unsigned char c, const char* digits) {
    out += prefix;
    out += digits[c >> 4];
    out += digits[c & 15];
}

// Advances the caller's state in place, so repeated calls on one state give a sequence.
std::uint64_t splitmix(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::uint64_t entropy64() {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

// Padding makes text order match number order, as long as the value fits the width; a longer value
// is written whole, not cut.
void appendPadded(std::string& out, std::uint64_t value, int width) {
    std::string digits = std::to_string(value);
    if (digits.size() < static_cast<std::size_t>(width)) {
        out.append(static_cast<std::size_t>(width) - digits.size(), '0');
    }
    out += digits;
}

}  // namespace

// '%' is itself encoded, so an id already escaped gains a second layer: "a%2Fb" becomes "a%252Fb",
// and decoding the URL once gives the id back.
std::string urlEncode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (isAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += ch;
        } else {
            appendEscape(out, '%', c, kHex);
        }
    }
    return out;
}

std::string databaseName(std::string_view appName) {
    if (appName.empty()) return {};
    std::string out;
    bool inCapitals = false;
    for (char ch : appName) {
        auto c = static_cast<unsigned char>(ch);
        bool capital = c >= 'A' && c <= 'Z';
        // Brackets mark runs of capitals, so names differing only in case stay distinct. "MyApp"
        // becomes "(m)y(a)pp", then "v+(m)y(a)pp" because it must start with a letter; "a.B"
        // becomes "a$2e(b)".
        if (capital != inCapitals) {
            out += capital ? '(' : ')';
            inCapitals = capital;
        }
        if (capital) {
            out += static_cast<char>(c - 'A' + 'a');
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
            out += ch;
        } else {
            appendEscape(out, '$', c, kLowerHex);
        }
    }
    if (inCapitals) out += ')';
    // '+' is never written above, so the marker cannot be confused with a name's own text.
    if (!(out[0] >= 'a' && out[0] <= 'z')) out.insert(0, "v+");
    // An overlong name is refused, since shortening could make two names share a database.
    if (out.size() > kMaxDatabaseName) return {};
    return out;
}

std::string escapeName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char ch : name) {
        auto c = static_cast<unsigned char>(ch);
        // Stricter than `urlEncode`: '.', '_' and '~' are escaped too. CouchDB reserves ids that
        // begin with '_', and "_a" becomes "%5Fa" here.
        if (isAlnum(c) || c == '-') {
            out += ch;
        } else {
            appendEscape(out, '%', c, kHex);
        }
    }
    return out;
}

std::string documentId(std::string_view collection, std::string_view own) {
    return escapeName(collection) + kSeparator + escapeName(own);
}

std::string rangeStart(std::string_view collection) {
    return escapeName(collection) + kSeparator;
}

std::string rangeEnd(std::string_view collection) {
    // The character just after the separator sorts, byte by byte, above every id that begins with
    // `rangeStart`.
    return escapeName(collection) + static_cast<char>(kSeparator + 1);
}

std::optional<std::string> ownPart(std::string_view serverId, std::string_view collection) {
    std::string start = rangeStart(collection);
    if (serverId.size() < start.size() || serverId.substr(0, start.size()) != start) {
        return std::nullopt;
    }
    std::string out;
    for (std::size_t i = start.size(); i < serverId.size(); ++i) {
        char c = serverId[i];
        if (c == '%') {
            // Two digits must follow the '%', so an escape cut short at the end is refused. "%2F"
            // decodes as 2 * 16 + 15 = 47, which is '/'.
            if (i + 2 >= serverId.size()) return std::nullopt;
            int hi = hexValue(serverId[i + 1]);
            int lo = hexValue(serverId[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else if (isAlnum(static_cast<unsigned char>(c)) || c == '-') {
            out += c;
        } else {
            return std::nullopt;
        }
    }
    // An id with nothing after the separator gives an empty string, which differs from nullopt,
    // the result for another collection or a malformed id.
    return out;
}

Place placeOf(std::string_view collection) {
    // The prefix is 13 characters long; the bare prefix names no ledger and falls through to
    // shared.
    if (collection.substr(0, 13) == "transactions-" && collection.size() > 13) return Place::ledger;
    // Withdrawal requests and their paid records are the operator's; debit claims hold whole
    // postings the house makes, so no player may plant one; nor a payment claim, which would
    // keep another's payment from its credit; the house's journal is its own.
    if (collection == "withdrawalRequest" || collection == "withdrawalPaid" ||
        collection == "debitClaim" || collection == "paymentClaims" ||
        collection == "houseJournal" || collection == "withdrawalJournal")
        return Place::house;
    return Place::shared;
}

std::string operatorDatabaseName(std::string_view database, std::string_view collection) {
    std::string shared = databaseName(database);
    if (shared.empty()) return {};
    std::string out;
    switch (placeOf(collection)) {
        case Place::shared:
            return shared;
        case Place::ledger: {
            std::string ledger = databaseName(collection);
            if (ledger.empty()) return {};
            // "game" with "transactions-Gold" gives "game+transactions-(g)old". Each part fits the
            // limit alone, but the joined name may not, hence the second length check below.
            out = shared + "+" + ledger;
            break;
        }
        case Place::house:
            out = shared + "+house";
            break;
    }
    if (out.size() > kMaxDatabaseName) return {};
    return out;
}

OrderedIds::OrderedIds() : state_(entropy64()) {}

std::string OrderedIds::next(std::int64_t unixMs) {
    // The clock may step back; the ids must not.
    if (unixMs < lastMs_) unixMs = lastMs_;
    if (unixMs == lastMs_) {
        // The counter stays within its six digits by borrowing the next millisecond. After 999999
        // in millisecond 1000 comes 0 in 1001, and `lastMs_` may run ahead of the clock until the
        // clock catches up.
        if (++counter_ > 999999) {
            ++unixMs;
            counter_ = 0;
        }
    } else {
        counter_ = 0;
    }
    lastMs_ = unixMs;
    std::string out;
    // Time, then counter, each at fixed width, make ids sort in the order they were made; a third
    // id in millisecond 1000 starts "000000000001000-000002-" if the first had counter 0. The
    // random tail tells apart ids from different generators.
    appendPadded(out, static_cast<std::uint64_t>(unixMs < 0 ? 0 : unixMs), 15);
    out += '-';
    appendPadded(out, static_cast<std::uint64_t>(counter_), 6);
    out += '-';
    std::uint64_t r = splitmix(state_);
    for (int shift = 60; shift >= 0; shift -= 4)
        out += kLowerHex[(r >> shift) & 15];
    return out;
}

std::string randomToken() {
    std::uint64_t state = entropy64();
    std::string out;
    for (int i = 0; i < 2; ++i) {
        // Each half of the 32 hex digits mixes in fresh device entropy, so the second does not
        // follow from the first.
        std::uint64_t r = splitmix(state) ^ entropy64();
        for (int shift = 60; shift >= 0; shift -= 4)
            out += kLowerHex[(r >> shift) & 15];
    }
    return out;
}

}  // namespace vesk::store::couch
