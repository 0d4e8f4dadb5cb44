#pragma once
// The game scene's state record: hands, piles, shuffles, phase, dealer, countdowns, scores and the
// flags that keep a second move from starting while one is still under way. The saved game keeps
// most of it under the same names.
#include <optional>
#include <string>
#include <vector>

#include "game/Card.h"
#include "game/GameTypes.h"
#include "game/Showdown.h"

namespace vesk::game {

// "pending" (from the start of a game or hand until its first turn), "draw" and "throw" (the
// local player's two phases), "opponentsTurn". A knock leaves the phase as it was.
enum class TurnPhase { pending, drawing, throwing, opponentsTurn };

const char* turnPhaseName(TurnPhase phase);
std::optional<TurnPhase> turnPhaseNamed(const std::string& name);

// Whose hand: the local player's (`myCards`) or the opponent's (`opponentCards`).
enum class Side { me, opponent };

constexpr Side otherSide(Side side) {
    return side == Side::me ? Side::opponent : Side::me;
}

inline constexpr int turnSeconds = 30;
// The pause between hands against the CPU at the fast pace, in place of nextHandSeconds.
inline constexpr int fastNextHandSeconds = 5;
inline constexpr int nextHandSeconds = 30;
inline constexpr int gameOverSeconds = 30;

struct TableState {
    std::string gameType = kCpuGame.id;
    std::string gameID;
    std::string opponentName = "CPU";
    // 1: the local player deals and the opponent plays first; 2: the other way round; 0: not yet
    // drawn (before the first deal of a new game against the CPU).
    int dealer = 0;
    TurnPhase turnPhase = TurnPhase::pending;
    int throwCountDown = turnSeconds;
    std::optional<int> handCountDown;  // none until the first hand has been scored

    std::vector<CardNumber> myCards;
    std::vector<CardNumber> opponentCards;
    std::vector<CardNumber> stockPile;    // top card last
    std::vector<CardNumber> discardPile;  // top card last
    std::vector<CardNumber> firstShuffle;
    std::vector<CardNumber> secondShuffle;
    std::vector<CardNumber> thirdShuffle;

    std::vector<int> myHandPoints;
    std::vector<int> opponentHandPoints;
    KnockerMelds knockerMelds;

    // Written by every arrangement.
    CardNumber worstCard = noCard;
    int meldsCount = 0;
    bool canKnock = false;
    int myDeadWoodWeight = 0;
    int opponentDeadWoodWeight = 0;
    bool goingVesk = false;

    // The card the player on turn took from the discard pile on this turn; 0 after a draw from
    // the stock and after every throw; none before the first draw of a game.
    std::optional<CardNumber> discardPileTop;
    bool tapCardBeingHandled = false;
    bool knockBeingHandled = false;
    std::optional<Side> knocker;  // who ended the current or last hand

    bool canGoHome = false;
    bool dealInProgress = false;
    int gameOverCountDown = gameOverSeconds;
    bool localPlayerWon = false;

    std::vector<CardNumber>& cardsOf(Side side) {
        return side == Side::me ? myCards : opponentCards;
    }
    const std::vector<CardNumber>& cardsOf(Side side) const {
        return side == Side::me ? myCards : opponentCards;
    }
    int& deadWoodWeightOf(Side side) {
        return side == Side::me ? myDeadWoodWeight : opponentDeadWoodWeight;
    }
    CardNumber takenFromDiscardPile() const { return discardPileTop.value_or(noCard); }
    bool isCpuGame() const { return gameType == kCpuGame.id; }
};

}  // namespace vesk::game
