/*
 * Builds ids for live games and reads JSON bodies with the type of a value tested before it is
 * taken, so a missing or wrong field gives an empty result or a failure instead of an exception.
 * readMove joins the small readers into one check of a move's form.
 */
#include "game/LiveKeys.h"

namespace vesk::game {

using nlohmann::json;

namespace {

// A card number 1..52 (or 0 where "no card" is allowed).
bool readCard(const json& body, const char* key, bool zeroAllowed, CardNumber& card) {
    auto n = wholeNumber(body, key);
    // The range is tested on the wide number, before the cast could cut a large one down to a
    // valid card.
    if (!n || *n > deckSize || *n < (zeroAllowed ? 0 : 1)) return false;
    card = static_cast<CardNumber>(*n);
    return true;
}

bool readFlag(const json& body, const char* key, bool& flag) {
    auto it = body.find(key);
    // Only a JSON boolean counts: 1 or "true" fails and leaves flag unchanged.
    if (it == body.end() || !it->is_boolean()) return false;
    flag = it->get<bool>();
    return true;
}

}  // namespace

std::string moveId(const std::string& gameID, int hand, int counter) {
    // Game G, hand 3 and counter 7 give G-3-7.
    return gameID + "-" + std::to_string(hand) + "-" + std::to_string(counter);
}

std::string houseShufflesId(const std::string& gameID, int hand) {
    return gameID + "-" + std::to_string(hand);
}

std::optional<long long> wholeNumber(const json& body, const char* key) {
    if (!body.is_object()) return std::nullopt;
    auto it = body.find(key);
    // 5 passes, but 5.0 is parsed as a floating-point number and does not.
    if (it == body.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<long long>();
}

std::string textOf(const json& body, const char* key) {
    if (!body.is_object()) return {};
    auto it = body.find(key);
    if (it == body.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

std::vector<CardNumber> cardList(const json& body, const char* key) {
    std::vector<CardNumber> list;
    if (!body.is_object()) return list;
    auto it = body.find(key);
    if (it == body.end() || !it->is_array()) return list;
    for (const json& n : *it) {
        // One bad entry empties the whole list: [5, 12, 99] gives no cards rather than the first
        // two.
        if (!n.is_number_integer()) return {};
        long long v = n.get<long long>();
        if (v < 0 || v > deckSize) return {};
        list.push_back(static_cast<CardNumber>(v));
    }
    return list;
}

Shuffles shufflesOf(const json& body) {
    return {cardList(body, "firstShuffle"), cardList(body, "secondShuffle"),
            cardList(body, "thirdShuffle")};
}

std::string readMove(const json& body, TurnMove& m) {
    if (!body.is_object()) return "the document is not an object";
    if (!readCard(body, "drawnCard", false, m.drawnCard)) return "drawnCard is not a card";
    if (!readCard(body, "discardedCard", false, m.discardedCard))
        return "discardedCard is not a card";
    if (!readFlag(body, "knocked", m.knocked)) return "knocked is not a boolean";
    if (!readFlag(body, "goingVesk", m.goingVesk)) return "goingVesk is not a boolean";
    if (!readCard(body, "worstCard", true, m.worstCard)) return "worstCard is not a card or 0";
    // Empty text means success. After a failure the fields read earlier are already in m, so it
    // must not be used.
    return "";
}

}  // namespace vesk::game
