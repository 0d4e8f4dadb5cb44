// The quick reader of stored bodies must give exactly what the full JSON parser gives: the same
// values of the same types, and nothing for text the parser refuses.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/sqlite/SqliteJson.h"

namespace vesk::testing {
namespace {

using nlohmann::json;
using store::sqlite::readBody;
using store::sqlite::readPlainJson;

// Same value and the same kind of number all the way down (5 and 5.0 are not the same here).
bool sameTree(const json& a, const json& b) {
    // The type is compared first because the library's == converts between number types and would
    // call 5 and 5.0 equal.
    if (a.type() != b.type()) return false;
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        // With equal sizes, finding each key of a in b is enough to show that both have the same
        // keys.
        for (auto it = a.begin(); it != a.end(); ++it) {
            auto other = b.find(it.key());
            if (other == b.end() || !sameTree(*it, *other)) return false;
        }
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!sameTree(a[i], b[i])) return false;
        return true;
    }
    // Floats are compared as written text, which tells -0.0 from 0.0 where == does not.
    if (a.is_number_float()) return a.dump() == b.dump();
    return a == b;
}

// What the full parser makes of the text, as readBody should give it.
std::optional<json> fullParse(const std::string& text) {
    // The false turns exceptions off, so refused text comes back as a discarded value that the
    // next line can test.
    auto v = json::parse(text, nullptr, false);
    if (v.is_discarded() || !v.is_object()) return std::nullopt;
    return v;
}

// Checks two readers against the full parser. readBody must agree on both acceptance and value,
// while readPlainJson may decline a text and is compared only when it gives a value.
void expectSameAsFullParser(const std::string& text) {
    SCOPED_TRACE(text.size() > 200 ? text.substr(0, 200) + "..." : text);
    auto expected = fullParse(text);
    auto got = readBody(text);
    // Asserted rather than expected, since the comparison below dereferences both values once one
    // of them is there.
    ASSERT_EQ(got.has_value(), expected.has_value());
    if (got) {
        EXPECT_TRUE(sameTree(*got, *expected)) << got->dump() << " vs " << expected->dump();
    }
    // The quick reader never takes text the full parser refuses, nor reads it differently.
    auto plain = readPlainJson(text);
    if (plain) {
        auto full = json::parse(text, nullptr, false);
        ASSERT_FALSE(full.is_discarded()) << "took text the parser refuses";
        EXPECT_TRUE(sameTree(*plain, full)) << plain->dump() << " vs " << full.dump();
    }
}

TEST(SqliteJson, ReadsLikeTheFullParser) {
    // The number cases sit on the edges of the 64-bit types: 18446744073709551615 is the largest
    // unsigned value, and one more no longer fits and becomes a float in the full parser. The d18,
    // d19 and n19 values probe the digit counts just below those edges.
    const std::vector<std::string> texts = {
        R"({})",
        R"({"accountCode":"123456789012"})",
        R"({"information":[11,5,0,9,1,0,8,9],"payerEmailID":"EmailID","description":"Game ID: 1"})",
        " {\n\t\"a\" : [ 1 , 2 ] ,\r\n \"b\" : { } } ",
        R"({"n":0,"m":-0,"z":0.0,"y":-0.0,"h":0.5,"e":1e5,"E":-2.5E-3,"p":1e+2})",
        R"({"max":18446744073709551615,"over":18446744073709551616})",
        R"({"min":-9223372036854775808,"under":-9223372036854775809})",
        R"({"d18":999999999999999999,"d19":9999999999999999999,"n19":-999999999999999999})",
        R"({"huge":1e400,"tiny":1e-400})",
        R"({"t":true,"f":false,"n":null,"s":"","arr":[],"o":{"p":[[[]]]}})",
        R"({"esc":"q\" b\\ s\/ \b\f\n\r\t"})",
        R"({"u":"\u0041\u00e9\ud83d\ude00","ctl":"\u0001"})",
        "{\"raw\":\"\xE2\x99\xA0 \xC3\xA9\"}",
        R"({"dup":1,"dup":2})",
        R"({"mixed":[1,"two",3.0,[4],{"five":5},null,true]})",
        // Not objects, or not JSON at all.
        R"([1,2,3])",
        R"("text")",
        R"(42)",
        R"(null)",
        "",
        " ",
        R"({)",
        R"({"a":})",
        R"({"a":1,})",
        R"({"a":[1,]})",
        R"({"a":01})",
        R"({"a":1.})",
        R"({"a":.5})",
        R"({"a":+1})",
        R"({"a":-})",
        R"({"a":1e})",
        R"({"a":tru})",
        R"({"a":nul})",
        R"({"a":"unterminated})",
        R"({"a":"bad escape \x"})",
        R"({"a":"\u12"})",
        "{\"a\":\"tab\tinside\"}",
        "{\"a\":\"\xFF\xFE\"}",
        "{\"a\":\"\xC3\"}",
        R"({"a":1} trailing)",
        R"({"a":1}{"b":2})",
        R"({a:1})",
        R"({'a':1})",
        R"({"a":NaN})",
        R"({"a":Infinity})",
        "{\"a\":1}\0",
    };
    for (const auto& text : texts)
        expectSameAsFullParser(text);
}

TEST(SqliteJson, DeepNestingIsReadWithoutRunningOutOfStack) {
    // The depths step across 64 one by one, then go far past what a reader calling itself once per
    // level could be expected to survive.
    for (int depth : {10, 63, 64, 65, 200, 100000}) {
        SCOPED_TRACE(depth);
        std::string text = "{\"a\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
        auto body = readBody(text);
        ASSERT_TRUE(body.has_value());
        const json* at = &(*body)["a"];
        int seen = 0;
        while (at->is_array() && !at->empty())
            at = &(*at)[0], ++seen;
        // The innermost array is empty and ends the walk without a step, so "[[[]]]" with depth 3
        // gives 2.
        EXPECT_EQ(seen, depth - 1);
    }
}

json randomValue(std::mt19937& random, int depth) {
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const std::vector<std::string> words = {"",        "a",      "accountCode", "Game ID: 5",
                                            "q\"uote", "back\\", "new\nline",   "\xE2\x99\xA0",
                                            "\x01",    "tab\t",  "/slash"};
    // Picks 7 and 8 are the containers. Past depth 3 only 0 to 6 can come up, all of them plain
    // values, which is what ends the recursion.
    switch (pick(depth > 3 ? 7 : 9)) {
        case 0:
            return nullptr;
        case 1:
            return pick(2) == 0;
        case 2:
            // The generator gives 32-bit values, so this covers -2147483648 to 2147483647,
            // negative integers included.
            return static_cast<std::int64_t>(random()) - (1LL << 31);
        case 3:
            // Shifts of 0 to 32 spread the values over the whole unsigned 64-bit range without
            // losing a bit, as a 32-bit value moved by 32 still fits.
            return static_cast<std::uint64_t>(random()) << pick(33);
        case 4:
            // Exponents from -100 to 99 make both very small and very large floats, most of them
            // with long fractions that test exact rounding.
            return std::ldexp(static_cast<double>(random()) / 7.0, pick(200) - 100) *
                   (pick(2) ? 1 : -1);
        case 5:
        case 6:
            return words[static_cast<std::size_t>(pick(static_cast<int>(words.size())))];
        case 7: {
            json a = json::array();
            for (int i = pick(6); i > 0; --i)
                a.push_back(randomValue(random, depth + 1));
            return a;
        }
        default: {
            json o = json::object();
            // The counter ends the key, so one word drawn twice still makes two different keys,
            // such as "a3" and "a1".
            for (int i = pick(6); i > 0; --i)
                o[words[static_cast<std::size_t>(pick(static_cast<int>(words.size())))] +
                  std::to_string(i)] = randomValue(random, depth + 1);
            return o;
        }
    }
}

TEST(SqliteJson, RandomBodiesAndTheirDamagedCopiesReadLikeTheFullParser) {
    // A fixed seed makes each run draw the same bodies, so a failing round can be repeated.
    std::mt19937 random(20261223);
    for (int round = 0; round < 400; ++round) {
        json body = json::object();
        for (int i = static_cast<int>(random() % 8); i > 0; --i)
            body["k" + std::to_string(i)] = randomValue(random, 0);
        std::string text = body.dump();
        expectSameAsFullParser(text);
        // Indented output puts line breaks and spaces between the tokens, which the compact form
        // lacks.
        expectSameAsFullParser(body.dump(2));
        // Cut short, or one byte changed: never taken differently from the full parser.
        expectSameAsFullParser(text.substr(0, random() % (text.size() + 1)));
        std::string changed = text;
        // The text is at least "{}", so the index is always in range. The new byte may break the
        // UTF-8, the structure or only a value, and the full parser decides which texts still
        // count.
        changed[random() % changed.size()] = static_cast<char>(random() & 0xff);
        expectSameAsFullParser(changed);
    }
}

}  // namespace
}  // namespace vesk::testing
