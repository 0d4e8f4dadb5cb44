/*
 * Plays a hand as a chain of callbacks: a step changes the shared TableState, hands a move to the
 * view and continues in the callback it passed along. A draw or throw by the local player leads
 * through arrangeHand to continueTurn, which moves the phase on. A knock, or a hand that goes
 * Vesk, leaves that loop and runs through knockHand and two showdown arrangements to the scoring.
 * One timer serves the turn, the pause between hands and the end of a live game, so it is stopped
 * before it gets another tick.
 */
#include "game/HandFlow.h"

#include <algorithm>

#include "game/GameTypes.h"
#include "game/Scoring.h"

namespace vesk::game {

namespace {

bool contains(const std::vector<CardNumber>& cards, CardNumber card) {
    return std::find(cards.begin(), cards.end(), card) != cards.end();
}

// Erases the first match only and leaves the cards alone when the card is absent.
void removeCard(std::vector<CardNumber>& cards, CardNumber card) {
    auto it = std::find(cards.begin(), cards.end(), card);
    if (it != cards.end()) cards.erase(it);
}

bool localPhase(TurnPhase phase) {
    return phase == TurnPhase::drawing || phase == TurnPhase::throwing;
}

}  // namespace

HandFlow::HandFlow(TableState& state, TableView& view, TableTimer& timer, TableServices& services,
                   common::RandomGenerator& random, DealHooks hooks)
    : s_(state),
      view_(view),
      timer_(timer),
      services_(services),
      random_(random),
      hooks_(std::move(hooks)) {
    // An empty std::function throws when called, so hooks passed without a clock get the wall
    // clock.
    if (!hooks_.clock) hooks_.clock = common::wallClockSeconds;
}

// ---- Texts -------------------------------------------------------------------------------------

void HandFlow::instruction(const std::string& text) {
    view_.showText("Instructions", text);
}

void HandFlow::showCount(bool stock) {
    if (stock) {
        view_.showText("stockCardsCount", std::to_string(s_.stockPile.size()));
    } else {
        view_.showText("discardCardsCount", std::to_string(s_.discardPile.size()));
    }
}

// ---- Games and hands ---------------------------------------------------------------------------

void HandFlow::clearHand() {
    cpuMemory_.reset();
    s_.myCards.clear();
    s_.opponentCards.clear();
    s_.stockPile.clear();
    s_.discardPile.clear();
    s_.knockerMelds.clear();
    // The pending phase makes continueTurn treat the next laid-out hand as the start of a hand.
    s_.turnPhase = TurnPhase::pending;
    // knockHand sets this flag and the showdown does not release it; without the reset a hand
    // opened by the local player would ignore taps.
    s_.tapCardBeingHandled = false;
    s_.goingVesk = false;
    s_.knockBeingHandled = false;
    cpuMove_.reset();
}

// Begins a whole game, with empty point lists, where newHand begins only the next hand. With d = 2
// nothing is dealt here: the table stays empty until dealReceived brings the cards.
void HandFlow::startGame(int d) {
    s_.myHandPoints.clear();
    s_.opponentHandPoints.clear();
    clearHand();
    s_.dealer = d;
    s_.throwCountDown = turnSeconds;
    if (d == 1 && live_ && live_->dealerAwaitsShuffles()) {
        live_->awaitShuffles();
    } else if (d == 0 || d == 1) {
        shuffleAndDeal();
    }
}

void HandFlow::newHand() {
    // The flag stays set until endOfDeal, also during the wait for a live opponent's shuffles, so
    // a second request in that time does nothing.
    if (s_.dealInProgress) return;
    s_.dealInProgress = true;
    s_.canGoHome = false;
    clearHand();
    view_.gatherCards([this] {
        if (s_.isCpuGame()) {
            shuffleAndDeal();
        } else if (s_.dealer == 1) {
            s_.throwCountDown = turnSeconds;
            if (live_ && live_->dealerAwaitsShuffles()) {
                live_->awaitShuffles();
            } else {
                shuffleAndDeal();
            }
        } else {
            // Any dealer but 1 in a live game means that the other device deals; the flow then
            // rests until dealReceived.
            s_.dealer = 2;
            view_.showText("opponentShuffleMessage",
                           "Waiting for opponent to shuffle cards, please wait");
            if (live_) live_->awaitShuffles();
        }
    });
}

void HandFlow::shuffleAndDeal() {
    // The game:: prefix is needed because the member function of the same name hides the free one.
    Deal deal = hooks_.deal ? hooks_.deal(s_.dealer)
                            : game::shuffleAndDeal(s_.dealer, random_, hooks_.clock);
    // The deal settles the dealer too: a 0 passed in comes back as a real seat, which continueTurn
    // needs to choose who starts.
    s_.dealer = deal.dealer;
    s_.firstShuffle = std::move(deal.shuffles.firstShuffle);
    s_.secondShuffle = std::move(deal.shuffles.secondShuffle);
    s_.thirdShuffle = std::move(deal.shuffles.thirdShuffle);
    s_.myCards = std::move(deal.cards.myCards);
    s_.opponentCards = std::move(deal.cards.opponentCards);
    s_.stockPile = std::move(deal.cards.stockPile);
    s_.discardPile = std::move(deal.cards.discardPile);
    // Published before the presentation begins, so that sending the orders does not depend on its
    // end.
    if (!s_.isCpuGame() && live_) live_->publishShuffles();
    view_.presentDeal(s_, [this] { endOfDeal(); });
}

void HandFlow::dealReceived(Shuffles shuffles, DealtCards cards) {
    // The first hand of a live game arrives without newHand having run here, so the flag is set
    // again; endOfDeal clears it.
    s_.dealInProgress = true;
    s_.firstShuffle = std::move(shuffles.firstShuffle);
    s_.secondShuffle = std::move(shuffles.secondShuffle);
    s_.thirdShuffle = std::move(shuffles.thirdShuffle);
    s_.myCards = std::move(cards.myCards);
    s_.opponentCards = std::move(cards.opponentCards);
    s_.stockPile = std::move(cards.stockPile);
    s_.discardPile = std::move(cards.discardPile);
    s_.throwCountDown = turnSeconds;
    view_.presentDeal(s_, [this] { endOfDeal(); });
}

void HandFlow::opponentStartedNewHand() {
    // The countdown stops first, because its last tick would call newHand as well.
    timer_.stop();
    for (const char* id :
         {"Instructions", "stockCardsCount", "discardCardsCount", "throwCountDown", "handCountDown",
          "opponentDeadWoodWeight", "myDeadWoodWeight", "balanceDeadWoodWeight",
          "opponentGamePoints", "myGamePoints", "opponentTotalGamePoints", "myTotalGamePoints"}) {
        view_.showText(id, "");
    }
    view_.showScoreBoard(false);
    view_.withdrawKnock({});
    newHand();
}

void HandFlow::endOfDeal() {
    // The local hand's layout ends in continueTurn with the phase still "pending".
    arrangeHand(Side::me, false);
    arrangeHand(Side::opponent, false);
    s_.dealInProgress = false;
    if (s_.isCpuGame()) {
        // The CPU plays the opponent's seat, so its memory starts with that hand and the top of
        // the discard pile, or noCard if the pile is empty.
        cpuMemory_.emplace();
        cpuMemory_->newHand(maskOfCards(s_.opponentCards),
                            s_.discardPile.empty() ? noCard : s_.discardPile.back());
    }
}

// ---- The turn timer ----------------------------------------------------------------------------

void HandFlow::startTurnCountDown() {
    timer_.stop();
    s_.throwCountDown = turnSeconds;
    view_.showText("throwCountDown", "");
    timer_.start([this] { turnTick(); });
}

void HandFlow::turnTick() {
    if (s_.turnPhase == TurnPhase::opponentsTurn && s_.isCpuGame()) {
        // The count starts at turnSeconds and falls at the end of a tick. With 30 seconds the
        // first tick does nothing for the CPU, the second sees 29 and draws, the third sees 28 and
        // ends the turn. The count must therefore fall during the opponent's turn too, although it
        // is not shown then.
        if (s_.throwCountDown == turnSeconds - 1) {
            cpuDraw();
        } else if (s_.throwCountDown == turnSeconds - 2) {
            cpuThrow();
        }
    }
    if (autoplay_ && localPhase(s_.turnPhase)) autoplayTick();
    // Autoplay overrides the relaxed clock, and the opponent's turn stays out of this branch
    // because the CPU's steps need a falling count. The early return would skip the adStep at the
    // end, hence the call inside.
    if (relaxedClock_ && !autoplay_ && s_.isCpuGame() && localPhase(s_.turnPhase)) {
        // No clock for the player: the count stands and no automatic move comes.
        services_.adStep();
        return;
    }
    if (localPhase(s_.turnPhase))
        view_.showText("throwCountDown", std::to_string(s_.throwCountDown));
    // A value is shown before it is lowered: from 30, thirty ticks show 30 down to 1, and the next
    // one shows 0 and acts.
    if (s_.throwCountDown > 0) {
        --s_.throwCountDown;
    } else {
        timer_.stop();
        // A tap already under way has claimed the turn; an automatic move on top of it would play
        // a second card.
        if (!s_.tapCardBeingHandled) {
            if (s_.turnPhase == TurnPhase::drawing) {
                // The timer always draws the stock.
                localDraw(false);
            } else if (s_.turnPhase == TurnPhase::throwing) {
                automaticThrow();
            }
        }
    }
    services_.adStep();
}

// ---- The local player's turn -------------------------------------------------------------------

void HandFlow::continueTurn() {
    // The phase read here is the one just finished: pending means the deal is laid out, drawing
    // that the drawn card is in the hand, throwing that the thrown card has left it.
    switch (s_.turnPhase) {
        case TurnPhase::pending:
            // Dealer 1 is the local player, and the seat that did not deal goes first.
            if (s_.dealer == 1) {
                instruction(opponentsTurnInstruction);
                s_.turnPhase = TurnPhase::opponentsTurn;
                startTurnCountDown();
            } else {
                instruction(drawInstruction);
                s_.turnPhase = TurnPhase::drawing;
                startTurnCountDown();
                s_.canGoHome = true;
            }
            if (live_) live_->firstTurnStarted();
            return;
        case TurnPhase::drawing:
            // arrangeHand refreshed myArrangement_ just before the layout that led here, so the
            // offer matches the hand with the drawn card in it.
            if (myArrangement_ && myArrangement_->knockAllowed) {
                instruction(throwOrKnockInstruction);
                view_.offerKnock();
            } else {
                instruction(throwInstruction);
            }
            s_.turnPhase = TurnPhase::throwing;
            startTurnCountDown();
            // Releases the flag set by localDraw. The phase has already changed by now, so a quick
            // tap cannot draw twice.
            s_.tapCardBeingHandled = false;
            s_.canGoHome = true;
            // Autoplay at a live table throws as soon as the drawn card is in the hand.
            if (autoplay_ && !s_.isCpuGame()) autoplayTick();
            return;
        case TurnPhase::throwing:
            // The stock is tested after the throw: with 3 cards left the opponent still plays,
            // with 2 the hand is void. A knock does not pass through here, so it still counts on
            // the last turn.
            if (s_.stockPile.size() > 2) {
                instruction(opponentsTurnInstruction);
                s_.turnPhase = TurnPhase::opponentsTurn;
                startTurnCountDown();
                view_.withdrawKnock({});
            } else {
                view_.withdrawKnock({});
                voidHand();
            }
            return;
        case TurnPhase::opponentsTurn:
            return;
    }
}

void HandFlow::voidHand() {
    // No points and no showdown; the same dealer deals again.
    instruction("");
    view_.showText("stockCardsCount", "");
    view_.showText("discardCardsCount", "");
    newHand();
}

void HandFlow::onCardTap(CardNumber card) {
    // After a local throw the flag stays set through the opponent's turn; finishOpponentThrow
    // releases it when drawing begins again.
    if (s_.tapCardBeingHandled || !localPhase(s_.turnPhase)) return;
    // Paths that end without a move must release the flag before returning, or the table would
    // stop answering taps.
    s_.tapCardBeingHandled = true;

    if (s_.turnPhase == TurnPhase::drawing) {
        bool stock = contains(s_.stockPile, card);
        bool discard = !stock && contains(s_.discardPile, card);
        if (!stock && !discard) {
            s_.tapCardBeingHandled = false;
            return;
        }
        timer_.stop();
        s_.canGoHome = false;
        // A tap goes to the pile's topmost card, which is its top card.
        localDraw(discard);
        return;
    }

    // A throw takes two taps: the first raises the card further down, the second finds it raised
    // and throws it. The timer stops so that it cannot expire while the card moves.
    if (view_.isRaised(card) && contains(s_.myCards, card)) {
        timer_.stop();
        s_.canGoHome = false;
        throwLocalCard(card);
        return;
    }
    if (!contains(s_.myCards, card) || card == s_.takenFromDiscardPile()) {
        // A pile card, an opponent's card, or the card just taken from the discard pile.
        s_.tapCardBeingHandled = false;
        return;
    }
    s_.canGoHome = false;
    // The turn timer keeps running during the lift; both flags are restored only when the card has
    // come to rest.
    view_.raiseCard(card, s_.myCards, [this] {
        s_.canGoHome = true;
        s_.tapCardBeingHandled = false;
    });
}

void HandFlow::localDraw(bool fromDiscardPile) {
    // Set here as well, because the timer's draw arrives without a tap.
    s_.tapCardBeingHandled = true;
    std::vector<CardNumber>& pile = fromDiscardPile ? s_.discardPile : s_.stockPile;
    if (pile.empty()) {
        s_.tapCardBeingHandled = false;
        return;
    }
    CardNumber card = pile.back();
    if (cpuMemory_) {
        // The CPU sees a card taken from the pile, and of a stock draw only that the pile's top
        // was left.
        if (fromDiscardPile) {
            cpuMemory_->opponentTakesDiscard(card);
        } else {
            cpuMemory_->opponentDrawsFromStock(s_.discardPile.empty() ? noCard
                                                                      : s_.discardPile.back());
        }
    }
    pile.pop_back();
    // Marks a card taken from the discard pile for the rest of this turn; a stock draw leaves no
    // mark.
    s_.discardPileTop = fromDiscardPile ? card : noCard;
    s_.myCards.push_back(card);
    showCount(!fromDiscardPile);
    // Kept until the throw or knock, when publishLocalMove sends it with the move.
    myDrawnCard_ = card;
    // The hand is arranged only once the card has arrived; its layout then takes the turn on to
    // throwing, unless the hand goes Vesk.
    view_.drawToHand(card, !fromDiscardPile, [this] { arrangeHand(Side::me, false); });
}

// s_.worstCard is shared by both seats and holds the result of the latest arrangement, so the test
// makes sure that it belongs to the local hand.
void HandFlow::automaticThrow() {
    // The timer throws the worst card; it never knocks.
    if (!contains(s_.myCards, s_.worstCard)) return;
    s_.tapCardBeingHandled = true;
    throwLocalCard(s_.worstCard);
}

void HandFlow::throwLocalCard(CardNumber card) {
    view_.throwToDiscardPile(card, [this, card] { endLocalThrow(card); });
}

void HandFlow::endLocalThrow(CardNumber card) {
    // Cleared before arrangeHand, since the mark holds only for the turn in which the card was
    // taken.
    s_.discardPileTop = noCard;
    s_.discardPile.push_back(card);
    if (cpuMemory_) cpuMemory_->opponentThrows(card);
    // Sent before the remaining cards are arranged: arrangeHand overwrites s_.worstCard and may
    // set s_.goingVesk, while the move must carry the values from before the throw.
    publishLocalMove(card, false);
    removeCard(s_.myCards, card);
    showCount(false);
    arrangeHand(Side::me, false);
}

void HandFlow::onKnockTap() {
    if (s_.knockBeingHandled) return;
    // Only while the knock is offered and no throw or lift of the local player is moving: a
    // knock on top of a throw would send two cards to the discard pile.
    if (s_.turnPhase != TurnPhase::throwing || s_.tapCardBeingHandled) return;
    // knockBeingHandled refuses a second knock until knockWithdrawn. tapCardBeingHandled refuses
    // card taps and holds back the timer's automatic throw while the button flashes.
    s_.knockBeingHandled = true;
    s_.tapCardBeingHandled = true;
    view_.flashKnockButton([this] {
        knockHand(Side::me);
        publishLocalMove(s_.worstCard, true);
    });
}

void HandFlow::publishLocalMove(CardNumber thrown, bool knocked) {
    // Callers need not test the kind of game: against the CPU, or without a link, there is nobody
    // to tell.
    if (s_.isCpuGame() || !live_) return;
    live_->publishMove(TurnMove{.drawnCard = myDrawnCard_,
                                .discardedCard = thrown,
                                .knocked = knocked,
                                .goingVesk = s_.goingVesk,
                                .worstCard = s_.worstCard});
}

// ---- The knock and the showdown ----------------------------------------------------------------

void HandFlow::knockHand(Side side) {
    timer_.stop();
    s_.tapCardBeingHandled = true;
    // showdownLayout uses this to tell knocker from defender, and scoreHand to know whose weight
    // comes first.
    s_.knocker = side;
    const std::vector<CardNumber>& hand = s_.cardsOf(side);
    // If the worst card is not in this hand the last card goes, so the hand must not be empty. A
    // live opponent's knock skips arrangeHand, so its worst card is the one opponentTurn copied
    // from the move.
    CardNumber card = contains(hand, s_.worstCard) ? s_.worstCard : hand.back();
    view_.knockCard(card, [this, side, card] { knockCardLanded(side, card); });
}

void HandFlow::knockCardLanded(Side side, CardNumber card) {
    s_.discardPile.push_back(card);
    // The card leaves the hand before the showdown arranges it, so it is neither deadwood nor part
    // of a meld.
    removeCard(s_.cardsOf(side), card);
    showCount(false);
    instruction("");
    view_.showText("throwCountDown", "");
    view_.withdrawKnock([this, side] { knockWithdrawn(side); });
}

void HandFlow::knockWithdrawn(Side side) {
    s_.knockBeingHandled = false;
    view_.showText("stockCardsCount", "");
    view_.showText("discardCardsCount", "");
    // The knocker is arranged first; showdownLayout turns to the other side when that layout ends.
    view_.clearPiles(s_.stockPile, s_.discardPile, [this, side] { arrangeHand(side, true); });
}

void HandFlow::arrangeHand(Side side, bool showdown) {
    std::vector<CardNumber>& hand = s_.cardsOf(side);
    HandArrangement a = arrangeCards(hand, s_.takenFromDiscardPile());
    s_.meldsCount = 0;
    // hand is a reference into the state, so this replaces the stored order itself.
    hand = a.order;
    s_.deadWoodWeightOf(side) = a.deadwoodWeight;
    s_.worstCard = a.worstCard;
    // An arrangement can only raise this flag, so the defender's hand in a showdown does not erase
    // the knocker's Vesk. clearHand lowers it for the next hand.
    if (!s_.goingVesk) s_.goingVesk = a.vesk;
    // In a showdown the knock has already happened, and a Vesk must not start it again.
    bool endsByVesk = !showdown && s_.goingVesk;
    // These two fields describe the opponent's hand; the local knock test is kept in
    // myArrangement_ instead.
    if (side == Side::opponent && !endsByVesk) {
        s_.meldsCount = a.meldedCount;
        s_.canKnock = showdown ? false : a.knockAllowed;
    }
    if (side == Side::me) myArrangement_ = a;

    if (showdown) {
        showdownLayout(side, a);
        return;
    }
    if (endsByVesk) {
        knockHand(side);
        if (side == Side::me) publishLocalMove(s_.worstCard, true);
        return;
    }
    // For the opponent nothing follows from here: opponentDrawArrived or the CPU's next tick
    // carries that turn on.
    if (side == Side::me) view_.layOutHand(hand, [this] { continueTurn(); });
}

void HandFlow::showdownLayout(Side side, const HandArrangement& arrangement) {
    if (s_.knocker == side) {
        // Must be stored before the defender's turn in the showdown, because finishShowdown lays
        // the defender's deadwood off on these melds.
        s_.knockerMelds = knockerMeldsOf(arrangement);
        view_.layOutShowdownHand(side, arrangement,
                                 [this, side] { arrangeHand(otherSide(side), true); });
    } else {
        defenderDeadwood_ = arrangement.deadwood;
        view_.layOutShowdownHand(side, arrangement, [this, side] { finishShowdown(side); });
    }
}

void HandFlow::finishShowdown(Side defender) {
    // Against a Vesk nothing is laid off and the defender's weight stands. Otherwise a weight of
    // 25 with 8 points laid off is scored as 17.
    if (!s_.goingVesk) {
        LayOff laidOff = layOff(s_.knockerMelds, defenderDeadwood_);
        s_.deadWoodWeightOf(defender) -= laidOff.points;
        view_.layOffCards(defender, s_.knockerMelds, laidOff);
    }
    // The result comes without waiting for the lay-off moves.
    scoreHand(false);
    // Reads the point lists that scoreHand has just extended, so the two calls cannot change
    // places.
    afterScoring();
}

void HandFlow::scoreHand(bool displayOnly) {
    // A state without a knocker is scored as if the local player had knocked.
    Side knocker = s_.knocker.value_or(Side::me);
    int k = s_.deadWoodWeightOf(knocker);
    int d = s_.deadWoodWeightOf(otherSide(knocker));
    // The board comes up first so that every text of the result stands above it.
    view_.showScoreBoard(true);
    view_.showText("opponentDeadWoodWeight", std::to_string(s_.opponentDeadWoodWeight));
    view_.showText("myDeadWoodWeight", std::to_string(s_.myDeadWoodWeight));

    HandScore score = scoreOf(k, d, s_.goingVesk);
    view_.showText("balanceDeadWoodWeight", score.text);
    // A restored result is only shown: scoring it again would add its points twice, move the deal
    // and count the hand once more.
    if (!displayOnly) {
        // Both comparisons are about the knocker, so equal answers mean that the local player
        // scored. If the opponent knocked and the defender scored, false == false gives true.
        bool localScored = (knocker == Side::me) == (score.scorer == Scorer::knocker);
        recordHandPoints(s_.myHandPoints, s_.opponentHandPoints, localScored, score.points);
        s_.dealer = nextDealer(localScored);
        const bool iKnocked = knocker == Side::me;
        // A hand that went Vesk is not also counted as a knock. The local player gives an undercut
        // when the opponent knocked and takes one after knocking.
        services_.recordHand({.won = localScored,
                              .knocked = iKnocked && !s_.goingVesk,
                              .wentVesk = iKnocked && s_.goingVesk,
                              .undercutGiven = score.undercut && !iKnocked,
                              .undercutTaken = score.undercut && iKnocked});
    }
    view_.showText("opponentGamePoints", handPointsLine(s_.opponentHandPoints));
    view_.showText("myGamePoints", handPointsLine(s_.myHandPoints));
    view_.showText("opponentTotalGamePoints", totalText(s_.opponentHandPoints));
    view_.showText("myTotalGamePoints", totalText(s_.myHandPoints));
}

bool HandFlow::gameIsOver() const {
    return gameOver(s_.myHandPoints, s_.opponentHandPoints);
}

void HandFlow::afterScoring() {
    s_.canGoHome = true;
    s_.localPlayerWon = false;
    if (!gameIsOver()) {
        startHandCountDown();
        return;
    }
    if (totalOf(s_.myHandPoints) >= winningTotal) {
        s_.localPlayerWon = true;
        // With false the win is settled and reported, but the totals are left to recordGame below,
        // which runs after a loss too.
        recordWin(false);
    }
    services_.recordGame(
        {s_.localPlayerWon, totalOf(s_.myHandPoints), totalOf(s_.opponentHandPoints)});
    if (s_.isCpuGame()) {
        // The last result stays on the table; the home button leads back to the menu.
        services_.deleteSavedGame();
        return;
    }
    timer_.stop();
    s_.gameOverCountDown = gameOverSeconds;
    timer_.start([this] { gameOverTick(); });
}

void HandFlow::startHandCountDown() {
    timer_.stop();
    s_.handCountDown = fastPace_ && s_.isCpuGame() ? fastNextHandSeconds : nextHandSeconds;
    betweenHands_ = true;
    timer_.start([this] { handCountDownTick(); });
}

bool HandFlow::waitingForNextHand() const {
    // betweenHands_ tells this countdown apart from the other uses of the same timer.
    return betweenHands_ && s_.isCpuGame() && timer_.running();
}

void HandFlow::nextHandNow() {
    if (!waitingForNextHand()) return;
    // Zero sends the tick straight to its final branch, which also clears betweenHands_, so a
    // second tap does nothing.
    s_.handCountDown = 0;
    handCountDownTick();
}

void HandFlow::recordWin(bool byDecline) {
    const std::string& t = s_.gameType;
    const GameType* type = findGameType(t);
    // An unknown game type counts as one without a stake: it is not settled, but the win is still
    // counted and reported.
    if (type && type->staked() && live_) live_->settleWin(byDecline);
    services_.countGameWon(t);
    services_.reportWin(t);
    // A game ended by the scores is recorded with them; one won because the other side dropped
    // out is recorded here.
    if (byDecline) {
        services_.recordGame({true, totalOf(s_.myHandPoints), totalOf(s_.opponentHandPoints)});
    }
}

void HandFlow::handCountDownTick() {
    // Fills a missing count with 0 and returns a reference into the optional, so --left lowers the
    // stored value. From 2 the ticks show 2, 1 and 0, and the third also starts the hand.
    int& left = s_.handCountDown.emplace(s_.handCountDown.value_or(0));
    view_.showText("handCountDown", "Next hand in " + std::to_string(left) + " seconds");
    if (left > 0) {
        --left;
        return;
    }
    timer_.stop();
    betweenHands_ = false;
    for (const char* id :
         {"handCountDown", "opponentDeadWoodWeight", "myDeadWoodWeight", "balanceDeadWoodWeight",
          "opponentGamePoints", "myGamePoints", "opponentTotalGamePoints", "myTotalGamePoints"}) {
        view_.showText(id, "");
    }
    view_.showScoreBoard(false);
    newHand();
}

void HandFlow::gameOverTick() {
    std::string text = s_.localPlayerWon ? "CONGRATULATIONS, back to menu in "
                                         : "Better luck next time, back to menu in ";
    view_.showText("gameOverCountDown", text + std::to_string(s_.gameOverCountDown) + " seconds");
    // The tick that shows 0 is also the one that leaves the table.
    if (s_.gameOverCountDown > 0) {
        --s_.gameOverCountDown;
        return;
    }
    timer_.stop();
    services_.openMainMenu();
}

// ---- The opponent's turn -----------------------------------------------------------------------

void HandFlow::opponentTurn(const TurnMove& move) {
    bool cpu = s_.isCpuGame();
    if (cpu) {
        cpuMove_ = move;
    } else {
        // A live move's flags were checked against this hand: they stand as written.
        s_.goingVesk = move.goingVesk;
        s_.worstCard = move.worstCard;
        view_.announceOpponentMove();
    }
    // The pile is chosen before the draw removes the top card that the choice depends on. The
    // callback copies the move, because the reference may be gone by the time it runs.
    opponentDraws(drawsFromDiscardPile(s_, move), [this, move] { opponentDrawArrived(move); });
}

void HandFlow::opponentDrawArrived(const TurnMove& move) {
    bool cpu = s_.isCpuGame();
    // A live knock goes on with the worst card that came with the move; arranging the hand here
    // would overwrite it.
    if (move.knocked && !cpu) {
        knockHand(Side::opponent);
        return;
    }
    // The 11 cards are arranged: that sets the worst card and the knock test for the throw, or
    // goes Vesk and ends the hand at once.
    arrangeHand(Side::opponent, false);
    // The CPU throws or knocks a second later, on the next tick of its turn.
    if (!cpu) endOpponentTurn(move);
}

void HandFlow::endOpponentTurn(const TurnMove& move) {
    if (move.knocked) {
        knockHand(Side::opponent);
        return;
    }
    // The thrown card goes face up onto the pile.
    s_.discardPileTop = noCard;
    opponentThrows(move.discardedCard);
}

void HandFlow::opponentDraws(bool fromDiscardPile, std::function<void()> arrived) {
    std::vector<CardNumber>& pile = fromDiscardPile ? s_.discardPile : s_.stockPile;
    if (pile.empty()) return;
    CardNumber card = pile.back();
    pile.pop_back();
    s_.discardPileTop = fromDiscardPile ? card : noCard;
    s_.opponentCards.push_back(card);
    showCount(!fromDiscardPile);
    view_.opponentDraw(card, !fromDiscardPile, std::move(arrived));
}

void HandFlow::opponentThrows(CardNumber card) {
    view_.opponentThrow(card, [this, card] { finishOpponentThrow(card); });
}

void HandFlow::finishOpponentThrow(CardNumber card) {
    // Goes through the accessor because a restored hand has not passed endOfDeal and may have no
    // memory yet.
    if (s_.isCpuGame()) cpuMemory().ownThrow(card);
    s_.discardPile.push_back(card);
    removeCard(s_.opponentCards, card);
    showCount(false);
    // The same limit as after a local throw: 3 stock cards play on, 2 void the hand.
    if (s_.stockPile.size() > 2) {
        instruction(drawInstruction);
        s_.turnPhase = TurnPhase::drawing;
        s_.canGoHome = true;
        startTurnCountDown();
        // Released once the drawing phase is set and its timer started, which gives the table back
        // to the local player.
        s_.tapCardBeingHandled = false;
    } else {
        voidHand();
    }
}

// ---- A restored game ---------------------------------------------------------------------------

void HandFlow::showRestoredTable(bool scoreBoardShown, bool knockOffered) {
    if (scoreBoardShown) {
        scoreHand(true);
        s_.canGoHome = true;
        return;
    }
    // A pending hand shares the opponent's line; restartRestoredTimer then deals it anew.
    switch (s_.turnPhase) {
        case TurnPhase::pending:
        case TurnPhase::opponentsTurn:
            instruction(restoredOpponentsTurnInstruction);
            break;
        case TurnPhase::drawing:
            instruction(drawInstruction);
            break;
        case TurnPhase::throwing:
            instruction(knockOffered ? throwOrKnockInstruction : throwInstruction);
            break;
    }
    showCount(true);
    showCount(false);
    if (localPhase(s_.turnPhase)) s_.canGoHome = true;
}

void HandFlow::restartRestoredTimer(bool scoreBoardShown) {
    timer_.stop();
    if (scoreBoardShown) {
        // The next-hand countdown goes on from the saved second, its last one included, so a
        // result left in its final second still leads to the next hand.
        if (!gameIsOver()) {
            betweenHands_ = true;
            timer_.start([this] { handCountDownTick(); });
        }
        return;
    }
    if (s_.turnPhase == TurnPhase::pending) {
        // A hand that was still to be dealt is dealt again by the same dealer.
        newHand();
        return;
    }
    // startTurnCountDown is avoided here, because it would reset the count to a full turn; the
    // saved one runs on.
    if (s_.throwCountDown > 0) timer_.start([this] { turnTick(); });
}

}  // namespace vesk::game
