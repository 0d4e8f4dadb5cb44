/*
 * Replays a live game by holding the table's state and letting only checked input change it.
 * Control moves between two phases: waiting for a hand's shuffles, which `deal` ends, and play, in
 * which `apply` takes one move at a time. A knock, going Vesk or a run-down stock leads back to
 * waiting through `startNextHand`, unless the points just recorded end the game. Both entry points
 * give their refusal before they write to any member.
 */
#include "game/Referee.h"

#include <algorithm>
#include <utility>

#include "game/Scoring.h"

namespace vesk::game {
namespace {

// The card must be in the list, because erasing at the end iterator is undefined; `apply` gets
// here only after `moveProblem` has accepted the move.
void removeCard(std::vector<CardNumber>& cards, CardNumber card) {
    cards.erase(std::find(cards.begin(), cards.end(), card));
}

bool isPlayer(int player) {
    return player == 0 || player == 1;
}

}  // namespace

Referee::Referee() = default;

std::string Referee::deal(const Shuffles& shuffles) {
    if (over_) return "the game is over";
    if (!awaiting_) return "hand " + std::to_string(hand_) + " is already dealt";
    const std::array<std::pair<const char*, const std::vector<CardNumber>*>, 3> lists = {{
        {"firstShuffle", &shuffles.firstShuffle},
        {"secondShuffle", &shuffles.secondShuffle},
        {"thirdShuffle", &shuffles.thirdShuffle},
    }};
    for (const auto& [name, list] : lists) {
        if (std::string problem = deckListProblem(*list); !problem.empty()) {
            return std::string(name) + " " + problem;
        }
    }
    // Player 0 stands where the deal puts "my" cards: dealer 1 means that side deals.
    dealFrom(shuffles.thirdShuffle, dealer_ == 0 ? 1 : 2, dealt_);
    // The swaps leave the previous hand's lists in `dealt_` for the next deal to reuse, so
    // `dealt_` is not the current table.
    cards_[0].swap(dealt_.myCards);
    cards_[1].swap(dealt_.opponentCards);
    stock_.swap(dealt_.stockPile);
    discard_.swap(dealt_.discardPile);
    awaiting_ = false;
    onTurn_ = 1 - dealer_;
    counter_ = 2;
    return "";
}

std::string Referee::apply(int player, const TurnMove& move) {
    if (over_) return "the game is over";
    if (awaiting_) return "hand " + std::to_string(hand_) + " is not dealt yet";
    if (!isPlayer(player)) return "there is no player " + std::to_string(player);
    if (player != onTurn_) return "it is not player " + std::to_string(player) + "'s turn";
    const auto p = static_cast<std::size_t>(player);
    if (std::string problem = moveProblem(cards_[p], stock_, discard_, move); !problem.empty()) {
        return problem;
    }

    // A card lies in one place only, so a match with the top of the discard pile settles where it
    // was drawn; this must be decided before the pop.
    std::vector<CardNumber>& pile =
        !discard_.empty() && discard_.back() == move.drawnCard ? discard_ : stock_;
    pile.pop_back();
    cards_[p].push_back(move.drawnCard);
    // A knock lays its worstCard face down, which the check has made the discarded card.
    removeCard(cards_[p], move.discardedCard);
    discard_.push_back(move.discardedCard);
    ++counter_;

    // The knock is tested before the stock, so a knock with two stock cards left is still scored.
    if (move.knocked) {
        endHand(player, move);
    } else if (stock_.size() <= 2) {
        // Void: no points, and the same dealer deals again.
        lastHand_ = {.hand = hand_, .dealer = dealer_};
        startNextHand();
    } else {
        onTurn_ = 1 - player;
    }
    return "";
}

void Referee::endHand(int knocker, const TurnMove& move) {
    const int defender = 1 - knocker;
    showdownOf(cards_[static_cast<std::size_t>(knocker)],
               cards_[static_cast<std::size_t>(defender)], move.goingVesk, showdown_);
    const HandScore& score = showdown_.score;
    const int scorer = score.scorer == Scorer::knocker ? knocker : defender;
    lastHand_ = {.hand = hand_,
                 .end = move.goingVesk ? HandOutcome::End::goingVesk : HandOutcome::End::knock,
                 .dealer = dealer_,
                 .knocker = knocker,
                 .scorer = scorer,
                 .points = score.points,
                 .undercut = score.undercut};
    recordHandPoints(points_[0], points_[1], scorer == 0, score.points);
    if (gameOver(points_[0], points_[1])) {
        // Only the scorer's total grew, so only the scorer can have reached 100.
        over_ = true;
        winner_ = scorer;
        return;
    }
    // The loser of the hand deals the next one.
    dealer_ = nextDealer(scorer == 0) == 1 ? 0 : 1;
    startNextHand();
}

void Referee::startNextHand() {
    ++hand_;
    awaiting_ = true;
}

const std::vector<int>& Referee::handPoints(int player) const {
    // A negative player becomes a huge index in the cast, so `at` throws for it too.
    return points_.at(static_cast<std::size_t>(player));
}

int Referee::total(int player) const {
    return totalOf(handPoints(player));
}

const std::vector<CardNumber>& Referee::cardsOf(int player) const {
    return cards_.at(static_cast<std::size_t>(player));
}

}  // namespace vesk::game
