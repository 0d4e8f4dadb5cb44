#pragma once
// What the hand flow needs from the app around the table: the statistics, the game network, the
// saved game, the banner-ad schedule and the way back to the menu.
#include <string>

#include "game/TurnMove.h"

namespace vesk::game {

// A scored hand as the local player's records count it.
struct ScoredHand {
    bool won = false;            // the local player scored it
    bool knocked = false;        // the local player knocked (not going Vesk)
    bool wentVesk = false;       // the local player went Vesk
    bool undercutGiven = false;  // the local player undercut the knocker
    bool undercutTaken = false;  // the local player knocked and was undercut
};

// A game at its end, for the same records.
struct FinishedGame {
    bool won = false;
    int myTotal = 0;
    int opponentTotal = 0;
};

class TableServices {
  public:
    virtual ~TableServices() = default;
    virtual void countGameStarted(const std::string& gameType) = 0;
    virtual void countGameWon(const std::string& gameType) = 0;
    virtual void reportWin(const std::string& gameType) = 0;
    virtual void deleteSavedGame() = 0;
    // The ad schedule's step at the end of every tick of the turn timer.
    virtual void adStep() = 0;
    virtual void openMainMenu() = 0;
    // The player's records of every scored hand and every finished game; a table that keeps
    // none needs nothing.
    virtual void recordHand(const ScoredHand&) {}
    virtual void recordGame(const FinishedGame&) {}
};

// A live game's link to the other device. A game against the CPU has none; the flow calls it at
// the points where a live game publishes or waits.
class LiveLink {
  public:
    virtual ~LiveLink() = default;
    virtual void publishShuffles() = 0;
    virtual void awaitShuffles() = 0;
    // The local player's move of this turn, once its thrown or knocked card is known.
    virtual void publishMove(const TurnMove& move) = 0;
    virtual void settleWin(bool byDecline) = 0;
    // Someone else deals every hand (a house): the dealer's table shuffles nothing and waits
    // through awaitShuffles as the other does, then deals with dealReceived.
    virtual bool dealerAwaitsShuffles() const { return false; }
    // The first turn of a hand has begun (the deal and the local hand's layout are over): a poll
    // that fell due meanwhile can be made now.
    virtual void firstTurnStarted() {}
};

}  // namespace vesk::game
