#pragma once
// Where things lie on the card table: every place is a card's top-left corner, in multiples of
// the screen unit u and fractions of the screen's width W and height H.
#include <algorithm>

namespace vesk::table {

struct TablePlaces {
    double W = 0;
    double H = 0;
    double u = 0;

    // The centre, where the cards gather face down before a deal, and the two piles. The y of
    // the piles, the hand row and the raised card are exact values: a card lies there or not.
    double centreX() const { return 0.5 * W - 10 * u; }
    double pileY() const { return 0.5 * H - 16 * u; }
    double stockX() const { return 0.4 * W - 10 * u; }
    double discardX() const { return 0.6 * W - 10 * u; }

    // The local hand during play, card i counted from 0; the spacing narrows for 11 cards.
    double handX(int i, int handCount) const {
        double s = handCount >= 11 ? 0.084 : 0.093;
        return 0.08 * W - 10 * u + s * i * W;
    }
    double handRowY() const { return H - 48 * u; }
    double raisedY() const { return H - 56 * u; }
    // A card drawn into either hand arrives at the middle of its row first.
    double drawnX() const { return 0.5 * W - 10 * u; }
    // The opponent's hand stays above the top edge.
    double opponentRowY() const { return -32 * u; }
    // Card m (from 0) of a hand as it is dealt.
    double dealX(int m) const { return 0.08 * W - 10 * u + 0.093 * m * W; }

    // The shuffle grid of a pass with scale f: card j (from 0) at column j mod 13, row j / 13.
    double gridX(double f, int j) const {
        return 0.5 * (1 - f) * W - 10 * u + 0.0833 * (j % 13) * f * W;
    }
    double gridY(double f, int j) const {
        return 0.5 * (1 - f) * H - 16 * u + 0.333 * (j / 13) * f * H;
    }

    // The end of a hand: slot k of a hand with g groups (runs, sets, and the deadwood if any).
    double slotX(int k, int g) const { return W * (0.05 + 0.9 * k / (8 + g)) - 10 * u; }
    double myShowdownY() const { return H - 64 * u; }
    // 36u, unless the opponent's points-per-hand line at 0.5H - 8u would reach the row: u is
    // H / 160 rounded, so where it rounds up (1920 x 1080: H is 154u) the row rises by as much
    // as it must to leave that line clear, but never into the name and total at 29.6u.
    double opponentShowdownY() const {
        return std::clamp(0.5 * H - 8 * u - kTextHalfHeight * u - 32 * u,
                          (29.6 + kTextHalfHeight) * u, 36 * u);
    }
    // The local player's cards laid off onto the opponent's melds, and the other way round; a
    // card taken along as a run neighbour goes one row further. These rows lie towards the
    // centre, where the hand's result lines stand; a laid-off card that would show under one
    // of them lies on the outer side of the card it fits instead (9u and 18u out, off the
    // exact hand-row and raised places).
    double ontoOpponentY(bool second) const { return opponentShowdownY() + (second ? 16 : 8) * u; }
    double ontoMineY(bool second) const { return H - (second ? 80 : 72) * u; }
    double ontoOpponentOuterY(bool second) const {
        return opponentShowdownY() - (second ? 18 : 9) * u;
    }
    double ontoMineOuterY(bool second) const { return myShowdownY() + (second ? 18 : 9) * u; }

    // Half the height of a line of the table's texts (6.4u), in u.
    static constexpr double kTextHalfHeight = 3.8;

    // Where the piles go when a hand ends.
    double stockGoneX() const { return -20 * u; }
    double discardGoneX() const { return W + 10 * u; }
};

}  // namespace vesk::table
