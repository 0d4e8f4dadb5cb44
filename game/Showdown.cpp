/*
 * Settles a hand that ended in a knock or in going Vesk. showdownOf arranges both hands, flattens
 * the knocker's melds into one list of markers and cards, lays the defender's deadwood off against
 * that list and hands the two remaining counts to scoreOf. Each step reads what the one before it
 * wrote into the Showdown, so their order is fixed. The same flat list is what goes to JSON and
 * back. The functions that return a value wrap those that refill an object passed in.
 */
#include "game/Showdown.h"

#include <cstdint>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace vesk::game {

void knockerMeldsOf(const HandArrangement& knocker, KnockerMelds& melds) {
    melds.clear();
    for (const auto& run : knocker.runs) {
        melds.push_back(MeldEntry::runMarker());
        for (CardNumber card : run)
            melds.push_back(MeldEntry::ofCard(card));
    }
    for (const auto& set : knocker.sets) {
        melds.push_back(MeldEntry::setMarker());
        for (CardNumber card : set)
            melds.push_back(MeldEntry::ofCard(card));
    }
}

KnockerMelds knockerMeldsOf(const HandArrangement& knocker) {
    KnockerMelds melds;
    knockerMeldsOf(knocker, melds);
    return melds;
}

nlohmann::json knockerMeldsToJson(const KnockerMelds& melds) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& entry : melds) {
        if (entry.isMarker()) {
            // Stored as a one-letter string because a bare char would become a JSON number, which
            // the reader could not tell from a card.
            list.push_back(std::string(1, entry.marker));
        } else {
            list.push_back(entry.card);
        }
    }
    return list;
}

std::optional<KnockerMelds> knockerMeldsFromJson(const nlohmann::json& value) {
    if (!value.is_array()) return std::nullopt;
    KnockerMelds melds;
    for (const auto& item : value) {
        if (item.is_string()) {
            const auto& text = item.get_ref<const std::string&>();
            if (text != "R" && text != "S") return std::nullopt;
            melds.push_back(text == "R" ? MeldEntry::runMarker() : MeldEntry::setMarker());
        } else if (item.is_number_integer()) {
            auto number = item.get<long long>();
            // The range is tested on the wide integer, before the cast could cut a large number
            // down to a valid card. An empty list here means that no marker came first, as only a
            // marker can be the first entry accepted. An empty array passes and gives an empty
            // list.
            if (number < 1 || number > deckSize || melds.empty()) return std::nullopt;
            melds.push_back(MeldEntry::ofCard(static_cast<CardNumber>(number)));
        } else {
            return std::nullopt;
        }
    }
    return melds;
}

void layOff(const KnockerMelds& knockerMelds, const std::vector<CardNumber>& defenderDeadwood,
            LayOff& result) {
    // The mask below has one bit per deadwood card, and a shift by 64 or more would be undefined.
    if (defenderDeadwood.size() > 64) throw std::invalid_argument("lay-off: too much deadwood");
    // The result is emptied before the deadwood is read, so defenderDeadwood must not be
    // result.remaining itself.
    result.laidOff.clear();
    result.remaining.clear();
    result.points = 0;
    std::uint64_t gone = 0;  // bit i: deadwood card i is laid off
    auto isGone = [&](std::size_t i) { return ((gone >> i) & 1u) != 0; };
    auto layOffCard = [&](std::size_t i, int entry, CardNumber neighbourOf) {
        gone |= std::uint64_t{1} << i;
        result.points += pointValue(defenderDeadwood[i]);
        result.laidOff.push_back({defenderDeadwood[i], entry, neighbourOf != noCard, neighbourOf});
    };

    // Each card goes to the first entry it fits, and the break stops it from being counted twice.
    // Cards that already went along as neighbours are skipped for the same reason.
    for (std::size_t i = 0; i < defenderDeadwood.size(); ++i) {
        if (isGone(i)) continue;
        CardNumber d = defenderDeadwood[i];
        char marker = 0;
        for (std::size_t e = 0; e < knockerMelds.size(); ++e) {
            const MeldEntry& entry = knockerMelds[e];
            if (entry.isMarker()) {
                // Stays in force for all cards up to the next marker.
                marker = entry.marker;
                continue;
            }
            bool fitsRun = marker == 'R' && areRunNeighbours(d, entry.card);
            bool fitsSet = marker == 'S' && rankOf(d) == rankOf(entry.card);
            if (!fitsRun && !fitsSet) continue;
            layOffCard(i, static_cast<int>(e), noCard);
            // A run grows at both ends, so the card's own neighbours in the defender's
            // deadwood go with it; nothing goes on beyond them.
            if (fitsRun) {
                // Starts from 0 again, since an earlier card may have fitted nothing by itself.
                // With a run ending in 7 and the deadwood 9, 8 of its suit, the 9 is passed over
                // at first, then the 8 fits and takes it along. The card d is marked as gone
                // already and cannot match itself.
                for (std::size_t j = 0; j < defenderDeadwood.size(); ++j) {
                    if (!isGone(j) && areRunNeighbours(defenderDeadwood[j], d)) {
                        layOffCard(j, static_cast<int>(e), d);
                    }
                }
            }
            break;
        }
    }
    // Needs its own pass: a card that found no place in its turn may have gone along with a later
    // one.
    for (std::size_t i = 0; i < defenderDeadwood.size(); ++i) {
        if (!isGone(i)) result.remaining.push_back(defenderDeadwood[i]);
    }
}

LayOff layOff(const KnockerMelds& knockerMelds, const std::vector<CardNumber>& defenderDeadwood) {
    LayOff result;
    layOff(knockerMelds, defenderDeadwood, result);
    return result;
}

void showdownOf(const std::vector<CardNumber>& knockerHand,
                const std::vector<CardNumber>& defenderHand, bool goingVesk, Showdown& showdown) {
    arrangeCards(knockerHand, noCard, showdown.knocker);
    knockerMeldsOf(showdown.knocker, showdown.knockerMelds);
    arrangeCards(defenderHand, noCard, showdown.defender);
    showdown.knockerDeadwood = showdown.knocker.deadwoodWeight;
    showdown.defenderDeadwood = showdown.defender.deadwoodWeight;
    if (!goingVesk) {
        layOff(showdown.knockerMelds, showdown.defender.deadwood, showdown.layOff);
        showdown.defenderDeadwood -= showdown.layOff.points;
    } else {
        // The showdown may still hold an earlier hand's lay-off, so it is emptied here; all of the
        // defender's deadwood stays.
        showdown.layOff.laidOff.clear();
        showdown.layOff.points = 0;
        showdown.layOff.remaining = showdown.defender.deadwood;
    }
    showdown.score = scoreOf(showdown.knockerDeadwood, showdown.defenderDeadwood, goingVesk);
}

Showdown showdownOf(const std::vector<CardNumber>& knockerHand,
                    const std::vector<CardNumber>& defenderHand, bool goingVesk) {
    Showdown showdown;
    showdownOf(knockerHand, defenderHand, goingVesk, showdown);
    return showdown;
}

}  // namespace vesk::game
