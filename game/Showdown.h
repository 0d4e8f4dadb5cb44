#pragma once
// The end of a hand after a knock: the knocker's melds are recorded, the defender lays off
// deadwood onto them (not after going Vesk), and the hand is scored.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "game/Arrangement.h"
#include "game/Card.h"
#include "game/Scoring.h"

namespace vesk::game {

// One entry of `knockerMelds`: a marker ('R': a run follows, 'S': a set follows; "R" and "S"
// where the list is stored) or a card.
struct MeldEntry {
    char marker = 0;      // 'R' or 'S' for a marker, 0 for a card
    CardNumber card = 0;  // the card, 0 for a marker

    static MeldEntry runMarker() { return {'R', noCard}; }
    static MeldEntry setMarker() { return {'S', noCard}; }
    static MeldEntry ofCard(CardNumber n) { return {0, n}; }
    bool isMarker() const { return marker != 0; }
    bool operator==(const MeldEntry&) const = default;
};
using KnockerMelds = std::vector<MeldEntry>;

// "R" and the cards of every run, then "S" and the cards of every set, in the arrangement's
// order.
KnockerMelds knockerMeldsOf(const HandArrangement& knocker);
void knockerMeldsOf(const HandArrangement& knocker, KnockerMelds& melds);

// As the saved game keeps it: a list of strings and card numbers.
nlohmann::json knockerMeldsToJson(const KnockerMelds& melds);
// Nothing when the value is not such a list (an entry that is neither "R", "S" nor a card, or a
// card before the first marker).
std::optional<KnockerMelds> knockerMeldsFromJson(const nlohmann::json& value);

struct LaidOffCard {
    CardNumber card = noCard;
    // The index in `knockerMelds` (markers counted, from 0) of the entry whose x the card
    // takes at the table: that card lies in slot entryIndex - 1 of the end-of-hand layout.
    int entryIndex = 0;
    // False: it fits the entry itself (first lay-off row). True: it went along as the run
    // neighbour of `neighbourOf`, itself laid off against the same entry (second row).
    bool asNeighbour = false;
    CardNumber neighbourOf = noCard;

    bool operator==(const LaidOffCard&) const = default;
};

struct LayOff {
    std::vector<LaidOffCard> laidOff;   // in the order they were laid off
    int points = 0;                     // what comes off the defender's deadwood count
    std::vector<CardNumber> remaining;  // the defender's deadwood that stays, in deadwood order
};

// The defender's deadwood (in deadwood order) against the knocker's melds as recorded. Throws
// std::invalid_argument for more than 64 deadwood cards (a hand has at most 11).
LayOff layOff(const KnockerMelds& knockerMelds, const std::vector<CardNumber>& defenderDeadwood);
void layOff(const KnockerMelds& knockerMelds, const std::vector<CardNumber>& defenderDeadwood,
            LayOff& result);

// The whole showdown of two 10-card hands, the knocker's first.
struct Showdown {
    HandArrangement knocker;
    HandArrangement defender;
    KnockerMelds knockerMelds;
    LayOff layOff;             // empty after going Vesk
    int knockerDeadwood = 0;   // K
    int defenderDeadwood = 0;  // D, after the lay-off
    HandScore score;
};
Showdown showdownOf(const std::vector<CardNumber>& knockerHand,
                    const std::vector<CardNumber>& defenderHand, bool goingVesk);
// The same into an existing showdown, whose lists keep their memory.
void showdownOf(const std::vector<CardNumber>& knockerHand,
                const std::vector<CardNumber>& defenderHand, bool goingVesk, Showdown& showdown);

}  // namespace vesk::game
