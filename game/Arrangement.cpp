#include "game/Arrangement.h"

#include <array>
#include <stdexcept>
#include <string>

namespace vesk::game {

namespace mask {
namespace {

// Point values of every combination of one lane's bits, so a hand is valued in four look-ups.
constexpr auto laneValues = [] {
    std::array<std::uint8_t, 1 << 14> values{};
    for (std::size_t bits = 1; bits < values.size(); ++bits) {
        int rank = std::countr_zero(bits);
        int value = rank < 11 ? rank : 10;
        values[bits] = static_cast<std::uint8_t>(values[bits & (bits - 1)] + value);
    }
    return values;
}();

constexpr auto laneCounts = [] {
    std::array<std::uint8_t, 1 << 14> counts{};
    for (std::size_t bits = 1; bits < counts.size(); ++bits) {
        counts[bits] = static_cast<std::uint8_t>(counts[bits & (bits - 1)] + 1);
    }
    return counts;
}();

}  // namespace

int countOf(CardMask m) {
    return laneCounts[m & 0x3FFF] + laneCounts[(m >> 16) & 0x3FFF] +
           laneCounts[(m >> 32) & 0x3FFF] + laneCounts[(m >> 48) & 0x3FFF];
}

int valueOf(CardMask m) {
    return laneValues[m & 0x3FFF] + laneValues[(m >> 16) & 0x3FFF] +
           laneValues[(m >> 32) & 0x3FFF] + laneValues[(m >> 48) & 0x3FFF];
}

}  // namespace mask

using mask::CardMask;

namespace {

int meldedValueOf(CardMask setList, CardMask runList) {
    return mask::valueOf(mask::setCover(setList)) + mask::valueOf(mask::runCover(runList));
}

// Tries the assignments in Gray-code order (one card changes list per step); the answer is the
// same as trying b = 1, 2, ... in turn: the best value, and of equal values the smallest b.
int bestSplitOf(CardMask setCandidates, CardMask runCandidates, const CardMask* ambiguous, int k) {
    CardMask setList = setCandidates;
    CardMask runList = runCandidates;
    for (int j = 0; j < k; ++j)
        runList |= ambiguous[j];
    int best = 0;
    int result = 0;
    const unsigned count = 1u << k;
    for (unsigned g = 0; g < count; ++g) {
        if (g != 0) {
            CardMask moved = ambiguous[std::countr_zero(g)];
            setList ^= moved;
            runList ^= moved;
        }
        int b = static_cast<int>(g ^ (g >> 1)) + 1;
        int value = meldedValueOf(setList, runList);
        if (value > best || (value == best && value > 0 && b < result)) {
            best = value;
            result = b;
        }
    }
    return result;
}

// Deadwood order is by rank, then by card number: the last card is the highest rank present
// and, of that rank, the highest suit.
CardNumber lastInDeadwoodOrder(CardMask cards) {
    CardMask ranks = (cards | (cards >> 16) | (cards >> 32) | (cards >> 48)) & mask::laneRanks;
    CardMask topRank = CardMask{1} << (63 - std::countl_zero(ranks));
    return mask::highestCard(cards & mask::ofRanks(topRank));
}

CardMask maskOf(const std::vector<CardNumber>& cards, const char* what) {
    CardMask m = 0;
    for (CardNumber card : cards) {
        if (!isCard(card)) {
            throw std::invalid_argument(std::string(what) + ": " + std::to_string(card) +
                                        " is no card");
        }
        if (m & mask::bitOf(card)) {
            throw std::invalid_argument(std::string(what) + ": card " + std::to_string(card) +
                                        " is there twice");
        }
        m |= mask::bitOf(card);
    }
    return m;
}

void appendCards(std::vector<CardNumber>& list, CardMask cards) {
    for (; cards != 0; cards &= cards - 1)
        list.push_back(mask::lowestCard(cards));
}

}  // namespace

std::vector<CardNumber> deadwoodOrder(CardMask cards) {
    std::vector<CardNumber> ordered;
    ordered.reserve(static_cast<std::size_t>(mask::countOf(cards)));
    for (int rank = 1; rank <= 13; ++rank) {
        appendCards(ordered, cards & mask::ofRanks(CardMask{1} << rank));
    }
    return ordered;
}

int meldedValue(const std::vector<CardNumber>& setList, const std::vector<CardNumber>& runList) {
    return meldedValueOf(maskOf(setList, "meldedValue"), maskOf(runList, "meldedValue"));
}

int bestSplit(const std::vector<CardNumber>& setCandidates,
              const std::vector<CardNumber>& runCandidates,
              const std::vector<CardNumber>& ambiguous) {
    if (ambiguous.size() > 11) throw std::invalid_argument("bestSplit: too many ambiguous cards");
    maskOf(ambiguous, "bestSplit");
    std::array<CardMask, 11> bits{};
    for (std::size_t j = 0; j < ambiguous.size(); ++j)
        bits[j] = mask::bitOf(ambiguous[j]);
    return bestSplitOf(maskOf(setCandidates, "bestSplit"), maskOf(runCandidates, "bestSplit"),
                       bits.data(), static_cast<int>(ambiguous.size()));
}

ArrangementCore arrangeMask(CardMask hand, CardNumber discardPileTop) {
    // Each card is first judged within the whole hand, by its set count and run length: a set
    // candidate, a run candidate, ambiguous (both) or deadwood (neither).
    CardMask inSets = mask::setCover(hand);
    CardMask inRuns = mask::runCover(hand);
    CardMask setList = inSets & ~inRuns;
    CardMask runList = inRuns & ~inSets;
    CardMask ambiguous = inSets & inRuns;
    CardMask deadwood = hand & ~inSets & ~inRuns;

    // A card can meld only once: the ambiguous cards go where they meld the most points.
    CardMask toSets = 0;
    if (ambiguous != 0) {
        std::array<CardMask, 11> bits{};
        int k = 0;
        for (CardMask rest = ambiguous; rest != 0 && k < 11; rest &= rest - 1) {
            bits[static_cast<std::size_t>(k++)] = rest & (~rest + 1);
        }
        int b = bestSplitOf(setList, runList, bits.data(), k);
        unsigned assignment = b > 0 ? static_cast<unsigned>(b - 1) : 0;
        for (int j = 0; j < k; ++j) {
            if ((assignment >> j) & 1u) toSets |= bits[static_cast<std::size_t>(j)];
        }
        setList |= toSets;
        runList |= ambiguous & ~toSets;
    }

    // Splitting can break a meld: what no longer melds within its own list is deadwood.
    CardMask sets = mask::setCover(setList);
    CardMask runs = mask::runCover(runList);
    deadwood |= (setList & ~sets) | (runList & ~runs);

    ArrangementCore core;
    core.runCards = runs;
    core.setCards = sets;
    core.deadwoodCards = deadwood;
    core.setCardsFromAmbiguous = toSets & sets;
    core.deadwoodWeight = mask::valueOf(deadwood);

    const int size = mask::countOf(hand);
    const int deadwoodCount = mask::countOf(deadwood);

    // The card to throw is the one that costs most: the highest deadwood card, unless it was just
    // taken from the discard pile and another deadwood card is left to throw.
    CardNumber worst = noCard;
    CardNumber lastDeadwood = deadwood != 0 ? lastInDeadwoodOrder(deadwood) : noCard;
    if (size == 11 && deadwood != 0) {
        if (lastDeadwood != discardPileTop || deadwoodCount == 1) {
            worst = lastDeadwood;
        } else {
            worst = lastInDeadwoodOrder(deadwood & ~mask::bitOf(lastDeadwood));
        }
    }
    // With no deadwood to throw, a set of four can spare a card: the last (in set-list order) of
    // the highest such set. The set list holds the set candidates first and the ambiguous cards
    // after.
    for (int rank = 13; rank >= 1 && worst == noCard; --rank) {
        CardMask group = sets & mask::ofRanks(CardMask{1} << rank);
        if (group == mask::ofRanks(CardMask{1} << rank)) {
            CardMask appended = group & toSets;
            worst = mask::highestCard(appended != 0 ? appended : group);
        }
    }
    // Failing that, a long run spares its top: the run of four or more starting latest first.
    for (CardMask rest = runs; rest != 0 && worst == noCard;) {
        int top = 63 - std::countl_zero(rest);
        int start = top;
        while (start > 0 && ((rest >> (start - 1)) & 1u))
            --start;
        if (top - start + 1 > 3) worst = mask::cardAt(top);
        rest &= ~(((CardMask{2} << top) - 1) & ~((CardMask{1} << start) - 1));
    }
    core.worstCard = worst;

    // The knock leaves out the last card of the order, which is the last deadwood card; without
    // deadwood the weight is 0 and the knock is allowed whatever the last card is.
    core.meldedCount = size - deadwoodCount;
    core.vesk = size == 11 && deadwoodCount <= 1;
    core.knockAllowed = deadwood == 0 || core.deadwoodWeight - pointValue(lastDeadwood) <= 10;
    return core;
}

void expand(const ArrangementCore& core, HandArrangement& arrangement) {
    // The lists are refilled in place, so an arrangement that is used again keeps its memory.
    std::size_t runCount = 0;
    for (CardMask rest = core.runCards; rest != 0; ++runCount) {
        int first = std::countr_zero(rest);
        int last = first;
        while (last < 63 && ((rest >> (last + 1)) & 1u))
            ++last;
        if (arrangement.runs.size() <= runCount) arrangement.runs.emplace_back();
        std::vector<CardNumber>& run = arrangement.runs[runCount];
        run.clear();
        run.reserve(static_cast<std::size_t>(last - first + 1));
        for (int position = first; position <= last; ++position) {
            run.push_back(mask::cardAt(position));
        }
        rest &= ~(((CardMask{2} << last) - 1) & ~((CardMask{1} << first) - 1));
    }
    arrangement.runs.resize(runCount);
    std::size_t setCount = 0;
    for (int rank = 1; rank <= 13; ++rank) {
        CardMask group = core.setCards & mask::ofRanks(CardMask{1} << rank);
        if (group == 0) continue;
        if (arrangement.sets.size() <= setCount) arrangement.sets.emplace_back();
        std::vector<CardNumber>& set = arrangement.sets[setCount++];
        set.clear();
        set.reserve(4);
        appendCards(set, group);
    }
    arrangement.sets.resize(setCount);
    arrangement.deadwood.clear();
    arrangement.deadwood.reserve(static_cast<std::size_t>(mask::countOf(core.deadwoodCards)));
    for (int rank = 1; rank <= 13; ++rank) {
        appendCards(arrangement.deadwood, core.deadwoodCards & mask::ofRanks(CardMask{1} << rank));
    }
    arrangement.deadwoodWeight = core.deadwoodWeight;
    arrangement.worstCard = core.worstCard;
    arrangement.meldedCount = core.meldedCount;
    arrangement.knockAllowed = core.knockAllowed;
    arrangement.vesk = core.vesk;
    arrangement.order.clear();
    arrangement.order.reserve(static_cast<std::size_t>(
        mask::countOf(core.runCards | core.setCards | core.deadwoodCards)));
    for (const auto& run : arrangement.runs) {
        arrangement.order.insert(arrangement.order.end(), run.begin(), run.end());
    }
    for (const auto& set : arrangement.sets) {
        arrangement.order.insert(arrangement.order.end(), set.begin(), set.end());
    }
    arrangement.order.insert(arrangement.order.end(), arrangement.deadwood.begin(),
                             arrangement.deadwood.end());
}

HandArrangement expand(const ArrangementCore& core) {
    HandArrangement arrangement;
    expand(core, arrangement);
    return arrangement;
}

void arrangeCards(const std::vector<CardNumber>& hand, CardNumber discardPileTop,
                  HandArrangement& arrangement) {
    if (hand.size() > 11) throw std::invalid_argument("arrangement: more than 11 cards");
    expand(arrangeMask(maskOf(hand, "arrangement"), discardPileTop), arrangement);
}

HandArrangement arrangeCards(const std::vector<CardNumber>& hand, CardNumber discardPileTop) {
    if (hand.size() > 11) throw std::invalid_argument("arrangement: more than 11 cards");
    return expand(arrangeMask(maskOf(hand, "arrangement"), discardPileTop));
}

}  // namespace vesk::game
