#include "game/Showdown.h"

#include <nlohmann/json.hpp>

namespace vesk::game {

KnockerMelds knockerMeldsOf(const HandArrangement& knocker) {
    KnockerMelds melds;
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
    return melds;
}

nlohmann::json knockerMeldsToJson(const KnockerMelds& melds) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& entry : melds) {
        if (entry.isMarker()) {
            list.push_back(entry.marker);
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
            if (number < 1 || number > deckSize || melds.empty()) return std::nullopt;
            melds.push_back(MeldEntry::ofCard(static_cast<CardNumber>(number)));
        } else {
            return std::nullopt;
        }
    }
    return melds;
}

LayOff layOff(const KnockerMelds& knockerMelds, const std::vector<CardNumber>& defenderDeadwood) {
    LayOff result;
    std::vector<bool> gone(defenderDeadwood.size(), false);
    auto layOffCard = [&](std::size_t i, int entry, CardNumber neighbourOf) {
        gone[i] = true;
        result.points += pointValue(defenderDeadwood[i]);
        result.laidOff.push_back({defenderDeadwood[i], entry, neighbourOf != noCard, neighbourOf});
    };

    for (std::size_t i = 0; i < defenderDeadwood.size(); ++i) {
        if (gone[i]) continue;
        CardNumber d = defenderDeadwood[i];
        std::string marker;
        for (std::size_t e = 0; e < knockerMelds.size(); ++e) {
            const MeldEntry& entry = knockerMelds[e];
            if (entry.isMarker()) {
                marker = entry.marker;
                continue;
            }
            bool fitsRun = marker == "R" && areRunNeighbours(d, entry.card);
            bool fitsSet = marker == "S" && rankOf(d) == rankOf(entry.card);
            if (!fitsRun && !fitsSet) continue;
            layOffCard(i, static_cast<int>(e), noCard);
            // A run grows at both ends, so the card's own neighbours in the defender's
            // deadwood go with it; nothing goes on beyond them.
            if (fitsRun) {
                for (std::size_t j = 0; j < defenderDeadwood.size(); ++j) {
                    if (!gone[j] && areRunNeighbours(defenderDeadwood[j], d)) {
                        layOffCard(j, static_cast<int>(e), d);
                    }
                }
            }
            break;
        }
    }
    for (std::size_t i = 0; i < defenderDeadwood.size(); ++i) {
        if (!gone[i]) result.remaining.push_back(defenderDeadwood[i]);
    }
    return result;
}

Showdown showdownOf(const std::vector<CardNumber>& knockerHand,
                    const std::vector<CardNumber>& defenderHand, bool goingVesk) {
    Showdown showdown;
    showdown.knocker = arrangeCards(knockerHand);
    showdown.knockerMelds = knockerMeldsOf(showdown.knocker);
    showdown.defender = arrangeCards(defenderHand);
    showdown.knockerDeadwood = showdown.knocker.deadwoodWeight;
    showdown.defenderDeadwood = showdown.defender.deadwoodWeight;
    if (!goingVesk) {
        showdown.layOff = layOff(showdown.knockerMelds, showdown.defender.deadwood);
        showdown.defenderDeadwood -= showdown.layOff.points;
    } else {
        showdown.layOff.remaining = showdown.defender.deadwood;
    }
    showdown.score = scoreOf(showdown.knockerDeadwood, showdown.defenderDeadwood, goingVesk);
    return showdown;
}

}  // namespace vesk::game
