#pragma once
// The control of a game at the table: the deal, the phases of a turn with their 30-second timer,
// the local player's taps, the timer's automatic moves, void hands, the knock, the showdown and
// its scoring, the next-hand countdown and the end of the game. The opponent's turn, decided by
// the CPU (CpuTurn.cpp) or taken from a live opponent's device, enters through one entry,
// `opponentTurn`, which moves the cards, plays the sounds and writes the state for both.
//
// The flow advances only on events: a tap, a tick of the table timer, or the end of a move on the
// table. It owns no view and no timer of its own; it talks to them through TableView and
// TableTimer.
#include <cstdint>
#include <functional>
#include <optional>

#include "common/Random.h"
#include "game/Arrangement.h"
#include "game/CpuLevels.h"
#include "game/Deck.h"
#include "game/TableMemory.h"
#include "game/TableServices.h"
#include "game/TableState.h"
#include "game/TableTimer.h"
#include "game/TableView.h"
#include "game/TurnMove.h"

namespace vesk::game {

// Where the deals come from. By default the dealer is drawn from the app's generator and every
// deal is seeded from the clock in whole seconds. `clock` can be fixed (the same hands every
// time); `deal` replaces the whole shuffle, so a test can lay out exact hands. It gets the
// current `dealer` (0 before the first deal of a game against the CPU) and must return a deal
// whose cards come from its third shuffle.
struct DealHooks {
    ClockSeconds clock;
    std::function<Deal(int dealer)> deal;
};

class HandFlow {
  public:
    HandFlow(TableState& state, TableView& view, TableTimer& timer, TableServices& services,
             common::RandomGenerator& random, DealHooks hooks = {});

    TableState& state() { return s_; }
    const TableState& state() const { return s_; }

    // The local player plays by the CPU's rules too (for screenshots and demonstrations).
    void setAutoplay(bool on) { autoplay_ = on; }
    void setLiveLink(LiveLink* link) { live_ = link; }
    // The level the CPU plays at in a game against the CPU; normal unless set.
    void setCpuLevel(CpuLevel level) { cpuLevel_ = level; }
    CpuLevel cpuLevel() const { return cpuLevel_; }
    // Against the CPU only (a live game keeps both as they are): no turn clock for the local
    // player, who then takes all the time they want (the CPU keeps its own pace), and a short
    // pause between hands.
    void setRelaxedClock(bool on) { relaxedClock_ = on; }
    void setFastPace(bool on) { fastPace_ = on; }
    // A tap on the result between hands against the CPU: the next hand comes at once. Nothing
    // happens at any other moment, nor in a live game.
    void nextHandNow();
    bool waitingForNextHand() const;

    // A new game with `dealer` d: 0 against the CPU (drawn at the deal), 1 or 2 in a live game.
    void startGame(int d);
    void newHand();
    void shuffleAndDeal();
    // A live game's receiving side: the dealer's three orders and the cards dealt from them.
    void dealReceived(Shuffles shuffles, DealtCards cards);
    // The other device has begun the next hand before this one saw the end of the last: the
    // countdown stops, the result is cleared and the cards gather for the new deal.
    void opponentStartedNewHand();

    void startTurnCountDown();
    void turnTick();
    void handCountDownTick();
    void gameOverTick();

    void continueTurn();
    void onCardTap(CardNumber card);
    void onKnockTap();
    void knockHand(Side side);
    bool canGoHome() const { return s_.canGoHome; }

    // The arrangement of a hand with its writes into the state and what follows it: in
    // evaluation mode going Vesk knocks, the local hand is laid out and the turn goes on; in
    // showdown mode the hand is laid out by its melds.
    void arrangeHand(Side side, bool showdown);
    void scoreHand(bool displayOnly);
    void recordWin(bool byDecline);

    // The opponent's whole turn, whoever makes it: the draw of `move.drawnCard` from the pile
    // whose top it is, then the knock or the throw of `move.discardedCard`. A live opponent's
    // move comes with the bell and ends as soon as its card has arrived; the CPU's ends on the
    // next tick of its turn. The move must pass `opponentMoveProblem`: a live move is checked by
    // its link before it comes here, the CPU's comes from its own arrangement.
    void opponentTurn(const TurnMove& move);

    // A restored game: the texts of the phase (or the last result again), then the timer.
    void showRestoredTable(bool scoreBoardShown, bool knockOffered);
    void restartRestoredTimer(bool scoreBoardShown);

    // Points of the finished game, for the scene's exit.
    bool gameIsOver() const;

  private:
    // Empties the hands, piles and melds and clears the flags of a hand before the next deal.
    void clearHand();
    void endOfDeal();
    void localDraw(bool fromDiscardPile);
    void automaticThrow();
    void throwLocalCard(CardNumber card);
    void endLocalThrow(CardNumber card);
    void knockCardLanded(Side side, CardNumber card);
    void knockWithdrawn(Side side);
    void showdownLayout(Side side, const HandArrangement& arrangement);
    void finishShowdown(Side defender);
    void afterScoring();
    void voidHand();
    void autoplayTick();
    void autoplayDraw();
    void showCount(bool stock);
    void instruction(const std::string& text);
    void startHandCountDown();
    // The local player's move of this turn, to a live opponent.
    void publishLocalMove(CardNumber thrown, bool knocked);

    // The opponent's turn, step by step.
    void opponentDraws(bool fromDiscardPile, std::function<void()> arrived);
    void opponentDrawArrived(const TurnMove& move);
    void endOpponentTurn(const TurnMove& move);
    void opponentThrows(CardNumber card);
    void finishOpponentThrow(CardNumber card);

    // The CPU's two steps, on the ticks at which the countdown is 29 and 28.
    void cpuDraw();
    void cpuThrow();
    // What the CPU's seat has seen of this hand; a restored hand starts from what the table
    // still shows.
    TableMemory& cpuMemory();

    TableState& s_;
    TableView& view_;
    TableTimer& timer_;
    TableServices& services_;
    common::RandomGenerator& random_;
    DealHooks hooks_;
    LiveLink* live_ = nullptr;
    bool autoplay_ = false;
    // The latest arrangement of the local hand (its knock test decides the knock offer) and the
    // defender's deadwood at the showdown (for the lay-off).
    std::optional<HandArrangement> myArrangement_;
    std::vector<CardNumber> defenderDeadwood_;
    // The card the local player drew on this turn, for its move to a live opponent.
    CardNumber myDrawnCard_ = noCard;
    // The end of the CPU's turn, from its draw until the next tick plays it.
    std::optional<TurnMove> cpuMove_;
    CpuLevel cpuLevel_ = CpuLevel::normal;
    bool relaxedClock_ = false;
    bool fastPace_ = false;
    bool betweenHands_ = false;  // the next-hand countdown runs
    std::optional<TableMemory> cpuMemory_;
};

// The instruction lines.
inline constexpr const char* drawInstruction = "Draw a card from a pile (tap stock or discard)";
inline constexpr const char* throwOrKnockInstruction = "Throw a card (tap a card twice) or KNOCK";
inline constexpr const char* throwInstruction = "Throw a card (tap a card twice)";
inline constexpr const char* opponentsTurnInstruction = "Opponent's turn";
// After a restore the line reads differently from the one shown during play.
inline constexpr const char* restoredOpponentsTurnInstruction = "Opponents's turn";

}  // namespace vesk::game
