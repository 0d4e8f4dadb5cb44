#include "game/CpuLevels.h"

#include <algorithm>
#include <array>

#include "game/Arrangement.h"

namespace vesk::game {
namespace {

using mask::CardMask;

CardMask oneCard(CardNumber n) {
    return isCard(n) ? mask::bitOf(n) : 0;
}

// The suit neighbours (one rank up or down) of the cards of `m`.
CardMask runNeighboursOf(CardMask m) {
    return ((m << 1) | (m >> 1)) & wholeDeck;
}

// Every card of a rank that `m` holds.
CardMask ranksOf(CardMask m) {
    CardMask lanes = (m | (m >> 16) | (m >> 32) | (m >> 48)) & mask::laneRanks;
    return mask::ofRanks(lanes);
}

// The point value of the highest-ranked card of `m`, 0 for none.
int topValueOf(CardMask m) {
    for (int rank = 13; rank >= 1; --rank) {
        if ((m & mask::ofRanks(CardMask{1} << rank)) != 0) return rank < 11 ? rank : 10;
    }
    return 0;
}

// The deadwood a hand is left with when it knocks now: its worst card goes, the rest is arranged
// again as the showdown will.
int deadwoodAfterThrow(CardMask hand, CardNumber thrown) {
    return arrangeMask(hand & ~oneCard(thrown)).deadwoodWeight;
}

// ---------------------------------------------------------------------------------------------
// Hard

// The hard level's weights, found by playing it against the normal level in the simulator.
struct HardWeights {
    double outlook = 3.0;     // how much cards that would meld count beside today's deadwood
    double lowCards = 0.3;    // and cards that would only take the place of a higher one
    double highCards = 0.6;   // high cards come more often: the other side throws them
    double veskBonus = 12;    // what a draw that goes Vesk is worth beyond its deadwood
    double feeding = 8;       // the cost of handing the other side a card it melds
    double heldBoost = 2;     // cards that go with what the other side took are likelier held
    double thrownDamp = 0.5;  // cards that go with what it threw or passed are less likely held
    double takeBias = 2;      // a discard is taken even when a little worse than a stock card:
                              // it is a sure card, and its throw's risk is counted, a stock's not
    double fadeTurns = 40;    // the cards to come count less as the hand goes on ...
    double fadeFloor = 0.2;   // ... down to this share,
    double closeThrow = 4;    // and less when the other side's last throw says it is close to
    double farThrow = 10;     // knocking: worth this little or less, against this much
    int knockTurns = 12;      // it knocks with 10 or less until this many draws, then asks for
    int knockStep = 4;        // a point less every this many draws,
    int knockFloor = 4;       // but never for less than this: the undercut grows more likely
};

constexpr HardWeights hardWeights{};

// What the hard level knows of the cards it cannot see.
struct Outlook {
    CardMask unseen = 0;
    CardMask held = 0;  // taken by the other side and not thrown since
    int unseenCount = 1;
    double heldChance = 0;  // the chance that an unseen card is in the other hand
    double future = 1;      // the weight of the cards to come at this point of the hand
    CardMask heldPartners = 0;
    CardMask thrownPartners = 0;

    Outlook(const TableMemory& memory, CardMask own) {
        const HardWeights& w = hardWeights;
        held = memory.opponentHolds();
        unseen = wholeDeck & ~(own | memory.discardPile() | held);
        unseenCount = std::max(1, mask::countOf(unseen));
        int hidden = std::max(0, 10 - mask::countOf(held));
        heldChance = static_cast<double>(hidden) / unseenCount;
        future = std::max(w.fadeFloor, 1 - memory.turnsPlayed() / w.fadeTurns);
        CardNumber last = memory.opponentLastThrow();
        if (isCard(last)) {
            double signal = (pointValue(last) - w.closeThrow) / (w.farThrow - w.closeThrow);
            future *= std::clamp(signal, w.fadeFloor, 1.0);
        }
        heldPartners = ranksOf(held) | runNeighboursOf(held);
        CardMask passed = memory.opponentPassed();
        thrownPartners = ranksOf(passed) | runNeighboursOf(passed);
    }

    // The chance that the other side holds card n.
    double heldProbability(CardNumber n) const {
        CardMask bit = mask::bitOf(n);
        if ((held & bit) != 0) return 1.0;
        if ((unseen & bit) == 0) return 0.0;
        double p = heldChance;
        if ((heldPartners & bit) != 0) p *= hardWeights.heldBoost;
        if ((thrownPartners & bit) != 0) p *= hardWeights.thrownDamp;
        return std::min(p, 0.9);
    }

    // How often card n comes this way, against an unseen card on average.
    static double comingChance(CardNumber n) {
        return 1.0 + hardWeights.highCards * (pointValue(n) - 5.5) / 4.5;
    }

    // The chance that the other side melds card t if it is thrown: two of its cards make a set or
    // a run with it.
    double feedingChance(CardNumber t) const {
        std::array<double, 3> mates{};
        int m = 0;
        for (int suit = 0; suit < 4; ++suit) {
            CardNumber other = suit * 13 + rankOf(t);
            if (other != t) mates[static_cast<std::size_t>(m++)] = heldProbability(other);
        }
        double set = mates[0] * mates[1] + mates[0] * mates[2] + mates[1] * mates[2] -
                     2 * mates[0] * mates[1] * mates[2];
        auto at = [&](int offset) {
            int rank = rankOf(t) + offset;
            return rank >= 1 && rank <= 13 ? heldProbability(t + offset) : 0.0;
        };
        double below2 = at(-2), below = at(-1), above = at(1), above2 = at(2);
        double noRun = (1 - below2 * below) * (1 - below * above) * (1 - above * above2);
        return 1 - (1 - std::min(set, 1.0)) * noRun;
    }
};

// A 10-card hand's worth: its deadwood, less what the next cards are likely to take off it.
// Lower is better.
struct Worth {
    double value = 0;     // lower is better
    double nextDraw = 0;  // what one stock card takes off the deadwood on average
};

Worth handWorth(CardMask hand, const Outlook& outlook) {
    ArrangementCore core = arrangeMask(hand);
    const int deadwood = core.deadwoodWeight;
    const int top = topValueOf(core.deadwoodCards);
    CardMask touching = (ranksOf(hand) | runNeighboursOf(hand)) & outlook.unseen;
    double gains = 0;
    for (CardMask rest = touching; rest != 0; rest &= rest - 1) {
        CardMask bit = rest & (~rest + 1);
        ArrangementCore eleven = arrangeMask(hand | bit);
        double best = eleven.deadwoodWeight - topValueOf(eleven.deadwoodCards);
        double gain = deadwood - best;
        if (eleven.vesk) gain += hardWeights.veskBonus;
        if (gain > 0) gains += gain * Outlook::comingChance(mask::lowestCard(bit));
    }
    // A card that goes with nothing can only take the place of the highest deadwood card.
    double lowGains = 0;
    for (CardMask rest = outlook.unseen & ~touching; rest != 0; rest &= rest - 1) {
        int gain = top - pointValue(mask::lowestCard(rest));
        if (gain > 0) lowGains += gain;
    }
    const double n = outlook.unseenCount;
    return {deadwood - outlook.future *
                           (hardWeights.outlook * gains + hardWeights.lowCards * lowGains) / n,
            (gains + lowGains) / n};
}

double handValue(CardMask hand, const Outlook& outlook) {
    return handWorth(hand, outlook).value;
}

struct Throw {
    CardNumber card = noCard;
    double score = 0;
};

// The best card to throw from 11 cards, its own hand's worth and the risk of feeding together.
Throw bestThrow(CardMask eleven, CardNumber keep, const ArrangementCore& core,
                const Outlook& outlook) {
    CardMask candidates = (core.deadwoodCards | oneCard(core.worstCard)) & ~oneCard(keep);
    if (candidates == 0) candidates = eleven & ~oneCard(keep);
    Throw best;
    bool first = true;
    // Highest first, so that of equal scores the higher card goes.
    for (CardMask rest = candidates; rest != 0;) {
        CardNumber card = mask::highestCard(rest);
        rest &= ~mask::bitOf(card);
        double score = handValue(eleven & ~mask::bitOf(card), outlook) +
                       hardWeights.feeding * outlook.feedingChance(card);
        if (first || score < best.score) best = {card, score};
        first = false;
    }
    return best;
}

CpuDraw hardDraw(const TableMemory& memory, CardMask hand, CardNumber top) {
    if (!isCard(top) || (hand & mask::bitOf(top)) != 0) return CpuDraw::stock;
    CardMask eleven = hand | mask::bitOf(top);
    ArrangementCore taken = arrangeMask(eleven, top);
    if (taken.vesk) return CpuDraw::discardPile;
    Outlook outlook(memory, hand);
    // What a stock card does on average: the cards still to come, one of them now.
    Worth now = handWorth(hand, outlook);
    double fromStock = now.value - now.nextDraw;
    Throw afterTaking = bestThrow(eleven, top, taken, outlook);
    return afterTaking.score < fromStock + hardWeights.takeBias ? CpuDraw::discardPile
                                                                : CpuDraw::stock;
}

int knockLimit(const TableMemory& memory) {
    const HardWeights& w = hardWeights;
    int late = std::max(0, memory.turnsPlayed() - w.knockTurns);
    return std::max(w.knockFloor, 10 - late / w.knockStep);
}

CpuMove hardMove(const TableMemory& memory, CardMask hand, CardNumber taken) {
    ArrangementCore core = arrangeMask(hand, taken);
    if (core.vesk) return {CpuMoveKind::goVesk, core.worstCard};
    if (core.knockAllowed && deadwoodAfterThrow(hand, core.worstCard) <= knockLimit(memory)) {
        return {CpuMoveKind::knock, core.worstCard};
    }
    Outlook outlook(memory, hand);
    return {CpuMoveKind::throwCard, bestThrow(hand, taken, core, outlook).card};
}

// ---------------------------------------------------------------------------------------------
// Easy

// Cards of `m` that have a partner in `hand`: another card of their rank or a suit neighbour.
CardMask pairedIn(CardMask m, CardMask hand) {
    CardMask paired = 0;
    for (CardMask rest = m; rest != 0; rest &= rest - 1) {
        CardMask bit = rest & (~rest + 1);
        CardMask others = hand & ~bit;
        if (((ranksOf(bit) | runNeighboursOf(bit)) & others) != 0) paired |= bit;
    }
    return paired;
}

CpuDraw easyDraw(const TableMemory& memory, CardMask hand, CardNumber top) {
    if (!isCard(top) || (hand & mask::bitOf(top)) != 0) return CpuDraw::stock;
    if (cpuDrawChoice(hand, top) == CpuDraw::discardPile) return CpuDraw::discardPile;
    // A card that pairs up with a loose card looks like progress to a beginner, though not
    // twice running: then it wants to see what the stock brings.
    if (memory.lastDrawWasDiscard()) return CpuDraw::stock;
    CardMask loose = arrangeMask(hand).deadwoodCards;
    CardMask bit = mask::bitOf(top);
    return ((ranksOf(bit) | runNeighboursOf(bit)) & loose) != 0 ? CpuDraw::discardPile
                                                                : CpuDraw::stock;
}

// A beginner waits for a hand that is nearly out before knocking.
constexpr int easyKnockLimit = 3;

CpuMove easyMove(CardMask hand, CardNumber taken, CardNumber drawn) {
    ArrangementCore core = arrangeMask(hand, taken);
    if (core.vesk) return {CpuMoveKind::goVesk, core.worstCard};
    if (core.knockAllowed && deadwoodAfterThrow(hand, core.worstCard) <= easyKnockLimit) {
        return {CpuMoveKind::knock, core.worstCard};
    }
    CardMask deadwood = core.deadwoodCards & ~oneCard(taken);
    if (deadwood == 0) return {CpuMoveKind::throwCard, core.worstCard};
    CardMask loose = deadwood & ~pairedIn(deadwood, hand);
    // The card just drawn that fits nothing goes straight back, whatever its points.
    if ((loose & oneCard(drawn)) != 0) return {CpuMoveKind::throwCard, drawn};
    // Otherwise a loose card; points do not come into it, so it is the first it sees, the
    // lowest.
    CardMask pool = loose != 0 ? loose : deadwood;
    return {CpuMoveKind::throwCard, mask::lowestCard(pool)};
}

}  // namespace

std::string_view cpuLevelName(CpuLevel level) {
    switch (level) {
        case CpuLevel::easy:
            return "easy";
        case CpuLevel::hard:
            return "hard";
        case CpuLevel::normal:
            break;
    }
    return "normal";
}

std::optional<CpuLevel> cpuLevelFromName(std::string_view name) {
    for (CpuLevel level : {CpuLevel::easy, CpuLevel::normal, CpuLevel::hard}) {
        if (cpuLevelName(level) == name) return level;
    }
    return std::nullopt;
}

CpuDraw levelDrawChoice(CpuLevel level, const TableMemory& memory, CardMask hand,
                        CardNumber discardTop) {
    switch (level) {
        case CpuLevel::easy:
            return easyDraw(memory, hand, discardTop);
        case CpuLevel::hard:
            return hardDraw(memory, hand, discardTop);
        case CpuLevel::normal:
            break;
    }
    return cpuDrawChoice(hand, discardTop);
}

CpuMove levelMoveAfterDraw(CpuLevel level, const TableMemory& memory, CardMask hand,
                           CardNumber takenFromPile) {
    switch (level) {
        case CpuLevel::easy:
            return easyMove(hand, takenFromPile, memory.lastDrawn());
        case CpuLevel::hard:
            return hardMove(memory, hand, takenFromPile);
        case CpuLevel::normal:
            break;
    }
    return cpuMoveAfterDraw(arrangeMask(hand, takenFromPile));
}

}  // namespace vesk::game
