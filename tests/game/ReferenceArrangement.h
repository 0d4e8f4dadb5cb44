#pragma once
// The arrangement written out step by step with plain lists, the way the rules read, to check
// the fast arrangement against. Nothing here is shared with game/Arrangement.cpp.
#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "game/Arrangement.h"
#include "game/Card.h"

namespace vesk::game::testing {

// Length of the longest stretch of the sorted list around position i in which each card is the
// next card number of the same suit.
inline int referenceRunLength(const std::vector<CardNumber>& sorted, std::size_t i) {
    std::size_t lo = i, hi = i;
    auto next = [](CardNumber a, CardNumber b) { return suitOf(a) == suitOf(b) && b == a + 1; };
    while (lo > 0 && next(sorted[lo - 1], sorted[lo]))
        --lo;
    while (hi + 1 < sorted.size() && next(sorted[hi], sorted[hi + 1]))
        ++hi;
    return static_cast<int>(hi - lo + 1);
}

inline int referenceRankCount(const std::vector<CardNumber>& list, CardNumber c) {
    return static_cast<int>(std::count_if(list.begin(), list.end(),
                                          [&](CardNumber x) { return rankOf(x) == rankOf(c); }));
}

// Valued with fixed arrays rather than lists: it runs 2^k times per hand.
inline int referenceMeldedValue(const std::vector<CardNumber>& s,
                                const std::vector<CardNumber>& r) {
    int rankCount[14] = {};
    for (CardNumber c : s)
        ++rankCount[rankOf(c)];
    int value = 0;
    for (CardNumber c : s) {
        if (rankCount[rankOf(c)] >= 3) value += pointValue(c);
    }
    CardNumber sorted[deckSize];
    std::size_t n = 0;
    for (CardNumber c : r)
        sorted[n++] = c;
    std::sort(sorted, sorted + n);
    auto next = [&](std::size_t i) {
        return suitOf(sorted[i]) == suitOf(sorted[i + 1]) && sorted[i + 1] == sorted[i] + 1;
    };
    for (std::size_t i = 0; i < n;) {
        std::size_t j = i;
        while (j + 1 < n && next(j))
            ++j;
        if (j - i + 1 >= 3) {
            for (std::size_t x = i; x <= j; ++x)
                value += pointValue(sorted[x]);
        }
        i = j + 1;
    }
    return value;
}

inline int assignmentBit(int b, int j) {
    return ((b - 1) >> (j - 1)) & 1;
}

inline int referenceBestSplit(const std::vector<CardNumber>& s, const std::vector<CardNumber>& r,
                              const std::vector<CardNumber>& a) {
    int best = 0, result = 0;
    const int k = static_cast<int>(a.size());
    std::vector<CardNumber> s2, r2;
    s2.reserve(s.size() + a.size());
    r2.reserve(r.size() + a.size());
    for (int b = 1; b <= (1 << k); ++b) {
        s2.assign(s.begin(), s.end());
        r2.assign(r.begin(), r.end());
        for (int j = 1; j <= k; ++j) {
            (assignmentBit(b, j) ? s2 : r2).push_back(a[static_cast<std::size_t>(j - 1)]);
        }
        int v = referenceMeldedValue(s2, r2);
        if (v > best) {
            best = v;
            result = b;
        }
    }
    return result;
}

inline HandArrangement referenceArrangement(std::vector<CardNumber> hand, CardNumber top) {
    // Sorted, so that a run's cards stand side by side.
    std::sort(hand.begin(), hand.end());
    // Each card judged within the whole hand: set, run, both (ambiguous) or neither.
    std::vector<CardNumber> S, R, A, W;
    for (std::size_t i = 0; i < hand.size(); ++i) {
        bool set = referenceRankCount(hand, hand[i]) >= 3;
        bool run = referenceRunLength(hand, i) >= 3;
        (set && !run ? S : !set && run ? R : set && run ? A : W).push_back(hand[i]);
    }
    // Every split of the ambiguous cards is tried; the best one melds the most points.
    if (!A.empty()) {
        int b = referenceBestSplit(S, R, A);
        for (std::size_t j = 1; j <= A.size(); ++j) {
            (assignmentBit(b, static_cast<int>(j)) ? S : R).push_back(A[j - 1]);
        }
    }
    // The ambiguous cards were appended, so the runs must be sorted again.
    std::sort(R.begin(), R.end());
    // A split can break a meld: what no longer melds within its own list is deadwood.
    std::vector<CardNumber> S6, R6;
    for (CardNumber c : S)
        (referenceRankCount(S, c) >= 3 ? S6 : W).push_back(c);
    for (std::size_t i = 0; i < R.size(); ++i) {
        (referenceRunLength(R, i) >= 3 ? R6 : W).push_back(R[i]);
    }
    HandArrangement out;
    // The deadwood weight counts every unmelded card.
    for (CardNumber c : W)
        out.deadwoodWeight += pointValue(c);
    // Deadwood by rank, then card number, so that its last card is the highest.
    std::sort(W.begin(), W.end(), [](CardNumber x, CardNumber y) {
        return rankOf(x) != rankOf(y) ? rankOf(x) < rankOf(y) : x < y;
    });
    out.deadwood = W;
    // The card to throw: the highest deadwood, unless it was just taken from the discard pile.
    CardNumber worst = 0;
    if (hand.size() == 11 && !W.empty()) {
        worst = (W.back() != top || W.size() == 1) ? W.back() : W[W.size() - 2];
    }
    // Without deadwood to throw, a set of four spares its last card, the highest set first.
    std::map<int, std::vector<CardNumber>> groups;
    for (CardNumber c : S6)
        groups[rankOf(c)].push_back(c);
    for (int rank = 13; rank >= 1; --rank) {
        auto it = groups.find(rank);
        if (it != groups.end() && it->second.size() == 4 && worst == 0) worst = it->second.back();
    }
    for (auto& [rank, group] : groups) {
        std::sort(group.begin(), group.end());
        out.sets.push_back(group);
    }
    // Failing that, a run of four or more spares its top, the run starting latest first.
    for (std::size_t i = 0; i < R6.size();) {
        std::vector<CardNumber> run = {R6[i]};
        std::size_t j = i + 1;
        while (j < R6.size() && suitOf(R6[j]) == suitOf(run.back()) && R6[j] == run.back() + 1) {
            run.push_back(R6[j++]);
        }
        out.runs.push_back(run);
        i = j;
    }
    for (auto it = out.runs.rbegin(); it != out.runs.rend(); ++it) {
        if (it->size() > 3 && worst == 0) worst = it->back();
    }
    out.worstCard = worst;
    // The hand's order on the table: runs, then sets, then deadwood.
    for (const auto& run : out.runs)
        out.order.insert(out.order.end(), run.begin(), run.end());
    for (const auto& set : out.sets)
        out.order.insert(out.order.end(), set.begin(), set.end());
    out.order.insert(out.order.end(), W.begin(), W.end());
    // The knock leaves out the last card of the order.
    out.meldedCount = static_cast<int>(hand.size() - W.size());
    out.vesk = hand.size() == 11 && W.size() <= 1;
    out.knockAllowed =
        out.deadwoodWeight - (out.order.empty() ? 0 : pointValue(out.order.back())) <= 10;
    return out;
}

// The least deadwood weight over every way of splitting the hand into melds, by trying them
// all: the lowest card left is deadwood, or starts a run, or is in a set with cards of its rank.
// Bit n - 1 of `left` stands for card n.
inline int leastDeadwoodOf(std::uint64_t left) {
    if (left == 0) return 0;
    int low = 0;
    while (!((left >> low) & 1u))
        ++low;
    CardNumber c = low + 1;
    std::uint64_t rest = left & ~(std::uint64_t{1} << low);
    int best = pointValue(c) + leastDeadwoodOf(rest);
    std::uint64_t run = 0;
    for (CardNumber n = c + 1; n <= deckSize && suitOf(n) == suitOf(c); ++n) {
        std::uint64_t bit = std::uint64_t{1} << (n - 1);
        if (!(rest & bit)) break;
        run |= bit;
        if (n - c >= 2) best = std::min(best, leastDeadwoodOf(rest & ~run));
    }
    std::uint64_t sameRank[3];
    int count = 0;
    for (CardNumber n = c + 13; n <= deckSize; n += 13) {
        std::uint64_t bit = std::uint64_t{1} << (n - 1);
        if (rest & bit) sameRank[count++] = bit;
    }
    for (unsigned pick = 1; pick < (1u << count); ++pick) {
        std::uint64_t others = 0;
        int size = 0;
        for (int i = 0; i < count; ++i) {
            if (pick & (1u << i)) {
                others |= sameRank[i];
                ++size;
            }
        }
        if (size >= 2) best = std::min(best, leastDeadwoodOf(rest & ~others));
    }
    return best;
}

inline int leastDeadwood(const std::vector<CardNumber>& cards) {
    std::uint64_t left = 0;
    for (CardNumber c : cards)
        left |= std::uint64_t{1} << (c - 1);
    return leastDeadwoodOf(left);
}

}  // namespace vesk::game::testing
