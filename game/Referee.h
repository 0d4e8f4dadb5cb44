#pragma once
// One live game between two players replayed from the outside, with both hands in view: the
// shuffles of each hand and every move, checked and applied by the same rules the devices run,
// to the end of the game at 100. It keeps no store and no clock: whoever holds the game's
// record feeds it in order and asks what the rules make of it.
//
// Player 0 deals the first hand; the non-dealer moves first in every hand. Within a hand the
// shuffles carry the counter 1 and the moves 2, 3, ...: the non-dealer's moves the even ones,
// the dealer's the odd ones.
#include <array>
#include <string>
#include <vector>

#include "game/Card.h"
#include "game/Deck.h"
#include "game/Showdown.h"
#include "game/TurnMove.h"

namespace vesk::game {

class Referee {
  public:
    // How the last finished hand ended.
    struct HandOutcome {
        enum class End { voidHand, knock, goingVesk };
        int hand = 0;  // 0 until a hand has ended
        End end = End::voidHand;
        int dealer = 0;
        int knocker = -1;  // -1 for a void hand
        int scorer = -1;   // -1 for a void hand
        int points = 0;
        bool undercut = false;
    };

    // Before hand 1: awaiting its shuffles, player 0 to deal.
    Referee();

    bool awaitingShuffles() const { return awaiting_ && !over_; }
    // The hand under way or awaited, from 1; once the game is over, its last hand.
    int hand() const { return hand_; }
    // The dealer (0 or 1) of that hand.
    int dealer() const { return dealer_; }
    // Deals the awaited hand from the third of the three lists, as both devices do. "" or why
    // it is refused (not awaiting shuffles, the game over, a list that is no shuffled deck);
    // a refused deal changes nothing.
    std::string deal(const Shuffles& shuffles);

    // The player whose move comes next; -1 while awaiting shuffles or once the game is over.
    int onTurn() const { return awaiting_ || over_ ? -1 : onTurn_; }
    // The counter the next move of the hand carries: 2 after a deal, one more after each move;
    // 1 (the shuffles' own) while awaiting shuffles.
    int nextCounter() const { return awaiting_ ? 1 : counter_; }
    // Checks and applies `player`'s move. "" or why it is refused (the player is not on turn,
    // the move does not fit the cards); a refused move changes nothing. A knock or going Vesk
    // plays the showdown and scores the hand; a throw that leaves two cards in the stock makes
    // the hand void. Either way the next hand's shuffles are then awaited, unless a total has
    // reached 100.
    std::string apply(int player, const TurnMove& move);

    bool over() const { return over_; }
    // The winner (0 or 1) once the game is over, -1 before.
    int winner() const { return winner_; }
    // Each scored hand's points, oldest first: the scorer's list gets the points, the other's 0.
    // A player other than 0 and 1 throws std::out_of_range, here and in `cardsOf`.
    const std::vector<int>& handPoints(int player) const;
    int total(int player) const;

    // The table as it stands: a player's cards (ten between moves), the piles (top last).
    const std::vector<CardNumber>& cardsOf(int player) const;
    const std::vector<CardNumber>& stockPile() const { return stock_; }
    const std::vector<CardNumber>& discardPile() const { return discard_; }
    const HandOutcome& lastHand() const { return lastHand_; }

  private:
    void endHand(int mover, const TurnMove& move);
    void startNextHand();

    int hand_ = 1;
    int dealer_ = 0;
    int onTurn_ = 1;
    int counter_ = 1;
    bool awaiting_ = true;
    bool over_ = false;
    int winner_ = -1;
    std::array<std::vector<CardNumber>, 2> cards_;
    std::vector<CardNumber> stock_, discard_;
    std::array<std::vector<int>, 2> points_;
    HandOutcome lastHand_;
    // Kept from hand to hand so that their memory is reused.
    DealtCards dealt_;
    Showdown showdown_;
};

}  // namespace vesk::game
