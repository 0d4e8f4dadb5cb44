#pragma once
// The hand flow without the engine: a table view whose moves finish at once or a fixed number
// of steps later, in the order they were asked for, a one-second timer that ticks only when told,
// and services that count what the flow reported. Whole games run in microseconds with no SDL,
// fonts, assets or store; it needs only the rules library.
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "game/Deck.h"
#include "game/HandFlow.h"
#include "game/TableServices.h"
#include "game/TableTimer.h"
#include "game/TableView.h"

namespace vesk::game::testing {

class StandInTableView final : public TableView {
  public:
    // 0: a move has finished when its call returns. n > 0: it finishes on the n-th `step` after
    // the call, as a table's move ends some frames later; moves asked together end in order.
    explicit StandInTableView(int stepsPerMove = 0) : steps_(stepsPerMove) {}

    // One frame: every move under way comes a step nearer its end, and the completions of those
    // that end run in the order the moves were asked for.
    void step() {
        for (Move& m : moves_)
            --m.left;
        while (!moves_.empty() && moves_.front().left <= 0) {
            Done done = std::move(moves_.front().done);
            moves_.pop_front();
            if (done) done();
        }
    }
    bool moving() const { return !moves_.empty(); }
    void finishMoves() {
        while (moving())
            step();
    }

    // The text shown under `id`, "" when none.
    const std::string& text(const std::string& id) const {
        static const std::string none;
        auto it = texts_.find(id);
        return it == texts_.end() ? none : it->second;
    }
    bool scoreBoardShown() const { return scoreBoard_; }
    bool knockOffered() const { return knockOffered_; }
    CardNumber raisedCard() const { return raised_; }
    // The cards in the order they reached the discard pile, by either side (a knock card too).
    const std::vector<CardNumber>& thrown() const { return thrown_; }
    int deals() const { return deals_; }
    int knocks() const { return knocks_; }

    // Called with every text as it is shown, before it is kept.
    std::function<void(const std::string& id, const std::string& text)> onText;

    void showText(const std::string& id, const std::string& text) override {
        if (onText) onText(id, text);
        texts_[id] = text;
    }
    void presentDeal(const TableState&, Done dealt) override {
        ++deals_;
        raised_ = noCard;
        finish(std::move(dealt));
    }
    void gatherCards(Done gathered) override {
        raised_ = noCard;
        finish(std::move(gathered));
    }
    void layOutHand(const std::vector<CardNumber>&, Done laidOut) override {
        finish(std::move(laidOut));
    }
    void drawToHand(CardNumber, bool, Done faceUp) override { finish(std::move(faceUp)); }
    bool isRaised(CardNumber card) const override { return isCard(card) && card == raised_; }
    void raiseCard(CardNumber card, const std::vector<CardNumber>&, Done raised) override {
        // The others go back to the row at once; this one is raised when its move has ended.
        raised_ = noCard;
        finish([this, card, raised = std::move(raised)] {
            raised_ = card;
            if (raised) raised();
        });
    }
    void throwToDiscardPile(CardNumber card, Done landed) override {
        toDiscardPile(card, std::move(landed));
    }
    void opponentDraw(CardNumber, bool, Done arrived) override { finish(std::move(arrived)); }
    void opponentThrow(CardNumber card, Done landed) override {
        toDiscardPile(card, std::move(landed));
    }
    void offerKnock() override { knockOffered_ = true; }
    void withdrawKnock(Done faded) override {
        knockOffered_ = false;
        finish(std::move(faded));
    }
    void flashKnockButton(Done flashed) override { finish(std::move(flashed)); }
    void knockCard(CardNumber card, Done landed) override {
        ++knocks_;
        toDiscardPile(card, std::move(landed));
    }
    void clearPiles(const std::vector<CardNumber>&, const std::vector<CardNumber>&,
                    Done gone) override {
        finish(std::move(gone));
    }
    void layOutShowdownHand(Side, const HandArrangement&, Done deadwoodLaidOut) override {
        finish(std::move(deadwoodLaidOut));
    }
    void layOffCards(Side, const KnockerMelds&, const LayOff&) override {}
    void showScoreBoard(bool shown) override { scoreBoard_ = shown; }

  private:
    struct Move {
        int left = 0;
        Done done;
    };

    void finish(Done done) {
        if (steps_ == 0) {
            if (done) done();
            return;
        }
        moves_.push_back({steps_, std::move(done)});
    }
    void toDiscardPile(CardNumber card, Done landed) {
        if (raised_ == card) raised_ = noCard;
        thrown_.push_back(card);
        finish(std::move(landed));
    }

    int steps_;
    std::deque<Move> moves_;
    std::unordered_map<std::string, std::string> texts_;
    std::vector<CardNumber> thrown_;
    bool scoreBoard_ = false;
    bool knockOffered_ = false;
    CardNumber raised_ = noCard;
    int deals_ = 0;
    int knocks_ = 0;
};

// The scene's one-second timer as a counter: `tick` runs one second of it.
class StepTimer final : public TableTimer {
  public:
    void start(std::function<void()> tick) override { tick_ = std::move(tick); }
    void stop() override { tick_ = nullptr; }
    bool running() const override { return static_cast<bool>(tick_); }

    // One second. The tick may stop the timer or start it anew with another step, so it runs
    // from a copy.
    bool tick() {
        if (!tick_) return false;
        ++ticks_;
        std::function<void()> current = tick_;
        current();
        return true;
    }
    std::uint64_t ticks() const { return ticks_; }

  private:
    std::function<void()> tick_;
    std::uint64_t ticks_ = 0;
};

class CountingServices final : public TableServices {
  public:
    void countGameStarted(const std::string&) override { ++gamesStarted; }
    void countGameWon(const std::string&) override { ++gamesWon; }
    void reportWin(const std::string&) override { ++winsReported; }
    void deleteSavedGame() override { ++savedGamesDeleted; }
    void adStep() override { ++adSteps; }
    void openMainMenu() override { ++menusOpened; }

    int gamesStarted = 0, gamesWon = 0, winsReported = 0, savedGamesDeleted = 0, menusOpened = 0;
    std::uint64_t adSteps = 0;
};

// A table against the CPU: the flow with its stand-ins. By default every move ends one step
// after it was asked for, so a move started by a tick ends after that tick, as at the table.
struct StandInTable {
    explicit StandInTable(std::uint32_t seed = 1, DealHooks hooks = {}, int stepsPerMove = 1)
        : view(stepsPerMove),
          random(seed),
          flow(state, view, timer, services, random, std::move(hooks)) {}
    StandInTable(common::RandomGenerator& shared, DealHooks hooks, int stepsPerMove = 1)
        : view(stepsPerMove), flow(state, view, timer, services, shared, std::move(hooks)) {}

    // Lets up to `seconds` pass, the moves under way ending before each tick; stops early when
    // the timer is not running (a game against the CPU has ended, or a tap is awaited). Returns
    // the seconds that ticked.
    int run(int seconds) {
        int s = 0;
        for (; s < seconds; ++s) {
            view.finishMoves();
            if (!timer.tick()) break;
        }
        view.finishMoves();
        return s;
    }
    void startGame() {
        flow.startGame(0);
        view.finishMoves();
    }
    void tap(CardNumber card) {
        flow.onCardTap(card);
        view.finishMoves();
    }
    void tapKnock() {
        flow.onKnockTap();
        view.finishMoves();
    }

    TableState state;
    StandInTableView view;
    StepTimer timer;
    CountingServices services;
    common::RandomGenerator random;
    HandFlow flow;
};

// A deal that gives exactly these hands, this first discard card and a stock whose cards
// `stockTop` come off first; the rest of the deck lies beneath them in card number order. The
// cards are dealt from the third order as every deal is.
inline Deal laidOutDeal(int dealer, const std::vector<CardNumber>& myCards,
                        const std::vector<CardNumber>& opponentCards, CardNumber discard,
                        const std::vector<CardNumber>& stockTop = {}) {
    std::vector<CardNumber> d(52, noCard);  // d[p - 1] is D[p]
    const auto& nonDealer = dealer == 1 ? opponentCards : myCards;
    const auto& dealerCards = dealer == 1 ? myCards : opponentCards;
    for (std::size_t i = 0; i < static_cast<std::size_t>(handSize); ++i) {
        d[51 - 2 * i] = nonDealer.at(i);
        d[50 - 2 * i] = dealerCards.at(i);
    }
    d[31] = discard;
    for (std::size_t i = 0; i < stockTop.size(); ++i)
        d[30 - i] = stockTop[i];
    std::vector<bool> used(53, false);
    for (CardNumber c : d)
        used[static_cast<std::size_t>(c)] = true;
    CardNumber next = 1;
    for (CardNumber& c : d) {
        if (c != noCard) continue;
        while (used[static_cast<std::size_t>(next)])
            ++next;
        c = next;
        used[static_cast<std::size_t>(next)] = true;
    }
    Deal deal;
    deal.dealer = dealer;
    deal.shuffles.firstShuffle = orderedDeck();
    deal.shuffles.secondShuffle = orderedDeck();
    deal.shuffles.thirdShuffle = d;
    deal.cards = dealFrom(d, dealer);
    return deal;
}

}  // namespace vesk::game::testing
