/*
 * Draws the card table and plays a hand on it as chains of timed moves. The views are made once by
 * build, which must run before cards are moved; later calls shift them, fade them or change their
 * stacking. Animations go through move, which records them in moves_ with the step that follows,
 * so that a chain can be run to its end at once by finishMoves or dropped by stopMoves. Callers
 * learn that a presentation is over through the callback they pass. Laid-off cards are also
 * remembered, so they can later be shifted away from texts.
 */
#include "table/Table.h"

#include <algorithm>
#include <cmath>

#include "engine/MeasureText.h"
#include "table/CardView.h"
#include "table/ShowText.h"

namespace vesk::table {

using engine::Group;
using engine::Tween;
using engine::View;
using game::CardNumber;
using game::Side;

namespace {

constexpr double kDefaultMs = 500;
constexpr double kGridMs = 1000;
constexpr double kDealMs = 200;
constexpr double kLayoutMs = 1000;
constexpr double kLiftMs = 200;
constexpr double kFlashMs = 80;
constexpr double kTurnFaceDownMs = 1000;

constexpr engine::Color kFelt{18, 92, 52, 255};
constexpr engine::Color kBoard{0, 0, 0, 255};

// The u parts are fixed distances and the W and H parts are fractions of the screen:
// "myDeadWoodWeight" stands at x = W - 25u, y = H - 26.4u, so it keeps its distance from the
// bottom right corner on any screen size.
struct TextPlace {
    const char* id;
    double x, xW, y, yH;  // x = x·u + xW·W, y = y·u + yH·H
    bool fade;
};

// Each text of the table: where it stands and whether it fades in.
constexpr TextPlace kTextPlaces[] = {
    {"Instructions", 0, 0.5, -32, 0.5, false},
    {"stockCardsCount", 0, 0.4, -22, 0.5, true},
    {"discardCardsCount", 0, 0.6, -22, 0.5, true},
    {"throwCountDown", -10, 1, 30, 0, false},
    {"Opponent", 0, 0.5, 29.6, 0, true},
    {"opponentShuffleMessage", 0, 0.5, 0, 0.8, true},
    {"opponentDeadWoodWeight", -25, 1, 29.6, 0, true},
    {"myDeadWoodWeight", -25, 1, -26.4, 1, true},
    {"balanceDeadWoodWeight", 0, 0.5, 0, 0.5, true},
    {"opponentGamePoints", 0, 0.5, -8, 0.5, true},
    {"myGamePoints", 0, 0.5, 8, 0.5, true},
    {"opponentTotalGamePoints", 25, 0, 29.6, 0, true},
    {"myTotalGamePoints", 25, 0, -26.4, 1, true},
    {"handCountDown", 0, 0.5, -5, 1, false},
    {"gameOverCountDown", 0, 0.5, -5, 1, false},
    {"gameTerminatedMessage", 0, 0.5, 0, 0.5, true},
};

}  // namespace

// What a deal's presentation works from: the state as it was when the deal was made.
struct Table::DealRun {
    // One card order for each of the three passes. These are copies, shared by the closures of the
    // chain, so changes to the game state during the animation do not alter the deal being shown.
    std::array<std::vector<CardNumber>, 3> shuffles;
    std::vector<CardNumber> myCards, opponentCards, stockPile, discardPile;
    int dealer = 1;
    std::string opponentName;
    Done dealt;
};

Table::Table(Setup setup)
    : engine_(setup.engine),
      root_(setup.root),
      places_{setup.width, setup.height, setup.unit},
      ios_(setup.ios),
      soundOn_(std::move(setup.soundOn)),
      deckColours_(setup.deckColours),
      moveTimeScale_(setup.moveTimeScale) {}

// The completions handed to the transitions hold a raw this, so they must not outlive the table.
Table::~Table() {
    // Moves still registered end without their next steps: the views go with the scene.
    for (const auto& [id, m] : moves_)
        engine_.transitions().cancel(id);
}

// ---- Sounds ------------------------------------------------------------------------------------

void Table::loadSounds() {
    engine::Audio& audio = engine_.audio();
    audio.reserveChannels(2);
    for (const char* file : {kStockSound, kDiscardSound, kCollectSound, kKnockSound, kBellSound}) {
        engine::SoundId id = audio.load(file);
        // An id of 0 means the sound could not be loaded. It is logged and left out of sounds_,
        // and playSound then passes over it silently.
        if (id == 0) {
            engine_.log().info(std::string("sound not found: ") + file);
            continue;
        }
        sounds_[file] = id;
    }
}

void Table::releaseSounds() {
    engine::Audio& audio = engine_.audio();
    // Playback stops before the sounds are freed, so none is freed while it is being heard.
    audio.stopAll();
    for (const auto& [file, id] : sounds_)
        audio.free(id);
    sounds_.clear();
    audio.reserveChannels(0);
}

void Table::playSound(const std::string& file) {
    // The setting is asked at each sound, so a change takes effect from the next one. Without a
    // soundOn_ function the table is mute, and silent_ mutes it while finishMoves runs.
    if (silent_ || !soundOn_ || !soundOn_()) return;
    auto it = sounds_.find(file);
    if (it == sounds_.end()) return;
    // All table sounds share channel 2, so a new one cuts off the one before.
    engine_.audio().stop(2);
    engine_.audio().play(it->second, 2);
}

// ---- The views ---------------------------------------------------------------------------------

void Table::build(std::function<void(CardNumber)> onCardTap, std::function<void()> onKnockTap,
                  std::function<void()> onHomeTap) {
    // The order of adding is the first stacking: background, cards, knock button, score board,
    // home button. Overlays exist from the start with alpha 0 and are later shown by changing
    // their alpha.
    const double W = places_.W, H = places_.H, u = places_.u;
    root_.addRect(0.5 * W, 0.5 * H, W, H, kFelt, "background");
    for (CardNumber n = 1; n <= game::deckSize; ++n) {
        Group* card = addCardView(root_, n, u, deckColours_);
        card->x = places_.centreX();
        card->y = places_.pileY();
        card->setTapHandler([onCardTap, n](View&) { onCardTap(n); });
        // The slot is the card's own number, so slot 0 stays unused and card 0 can mean "no card".
        cards_[static_cast<std::size_t>(n)] = card;
    }
    knockBtn_ =
        root_.addImage("whiteCircle.png", 0.8 * W + 5 * u, 0.5 * H, 60 * u, 30 * u, "knockBtn");
    knockBtn_->alpha = 0;
    buttons_.addInstant(*knockBtn_, std::move(onKnockTap));
    knockLabel_ = root_.addImage("knock.png", 0.8 * W + 5 * u, 0.5 * H, 45 * u, 12 * u, "knock");
    knockLabel_->alpha = 0;
    scoreBoard_ =
        root_.addRect(0.5 * W, 0.5 * H + 1.75 * u, W - 4 * u, 24 * u, kBoard, "gameScoreBoard");
    scoreBoard_->alpha = 0;
    homeBtn_ = root_.addImage("Home.png", 7.5 * u, H - 7.5 * u, 15 * u, 15 * u, "homeBtn");
    homeBtn_->alpha = 0;
    buttons_.addInstant(*homeBtn_, std::move(onHomeTap));
    addTooltip(root_, *homeBtn_, "Main menu", W, u, ios_);
}

void Table::removeTapHandlers() {
    for (CardNumber n = 1; n <= game::deckSize; ++n) {
        // The null tests let this run even if build has not made the views.
        if (cards_[static_cast<std::size_t>(n)])
            cards_[static_cast<std::size_t>(n)]->clearPointerHandlers();
    }
    if (scoreBoard_) scoreBoard_->clearPointerHandlers();
    buttons_.clear();
}

void Table::setScoreBoardTap(std::function<void()> onTap) {
    if (scoreBoard_) scoreBoard_->setTapHandler([onTap = std::move(onTap)](View&) { onTap(); });
}

void Table::setHomeAlpha(double alpha) {
    if (homeBtn_) homeBtn_->alpha = alpha;
}

void Table::showTerminated() {
    // Texts already on the table vanish too. One shown after this call is a new view with its own
    // alpha, so a message can still appear on the emptied table.
    for (const auto& view : root_.children())
        view->alpha = 0;
    if (View* background = child("background")) background->alpha = 1;
    if (homeBtn_) homeBtn_->alpha = 1;
}

View& Table::backOf(CardNumber n) {
    return *cardBack(cardView(n));
}

View* Table::child(const std::string& id) const {
    // Only the table's own views: the cards' children share ids among themselves.
    for (const auto& view : root_.children()) {
        if (view->id == id) return view.get();
    }
    return nullptr;
}

void Table::showText(const std::string& id, const std::string& text) {
    const double W = places_.W, H = places_.H, u = places_.u;
    for (const TextPlace& p : kTextPlaces) {
        if (id != p.id) continue;
        table::showText(engine_, root_, text, id, p.x * u + p.xW * W, p.y * u + p.yH * H, p.fade, u,
                        ios_);
        changed();
        return;
    }
    // An unknown id only leaves a line in the log; nothing on the table changes.
    engine_.log().info("no place on the table for the text \"" + id + "\"");
}

// ---- The saved table ---------------------------------------------------------------------------

game::SavedTable Table::capture() const {
    // Views are read as they stand at the call, so a card in motion is captured partway. After
    // finishMoves the values are the end positions of the moves.
    game::SavedTable t;
    t.gameScoreBoardAlpha = scoreBoard_ ? scoreBoard_->alpha : 0;
    t.knockBtnAlpha = knockBtn_ ? knockBtn_->alpha : 0;
    t.knockAlpha = knockLabel_ ? knockLabel_->alpha : 0;
    for (CardNumber n = 1; n <= game::deckSize; ++n) {
        const Group* card = cards_[static_cast<std::size_t>(n)];
        if (!card) continue;
        // The saved list starts at 0 while cards_ starts at 1: card 1 goes to slot 0, card 52 to
        // slot 51. applyCards uses the same shift.
        auto& c = t.cards[static_cast<std::size_t>(n - 1)];
        c.x = card->x;
        c.y = card->y;
        // The back is the seventh child, the view applyCards writes again through backOf, so the
        // two must stay in agreement. A card with fewer children is saved as face down.
        c.backAlpha = card->children().size() >= 7 ? card->children()[6]->alpha : 1;
    }
    // Children run from the bottom to the top, and applyStacking relies on that order.
    for (const auto& view : root_.children())
        t.groupIDs.push_back(view->id);
    return t;
}

void Table::applyOverlays(const game::SavedTable& t) {
    // There are no null tests here as there are in capture: build must have run first.
    scoreBoard_->alpha = t.gameScoreBoardAlpha;
    knockBtn_->alpha = t.knockBtnAlpha;
    knockLabel_->alpha = t.knockAlpha;
}

void Table::applyCards(const game::SavedTable& t) {
    for (CardNumber n = 1; n <= game::deckSize; ++n) {
        const auto& c = t.cards[static_cast<std::size_t>(n - 1)];
        Group& card = cardView(n);
        card.x = c.x;
        card.y = c.y;
        backOf(n).alpha = c.backAlpha;
    }
}

void Table::applyStacking(const game::SavedTable& t) {
    // Views named in the list end up in its order; the others stay beneath them.
    for (const std::string& id : t.groupIDs) {
        // With views A B C D and the list C, A the result is B D C A. An id that has no view is
        // skipped, so texts must be shown again before this call to get their old place.
        if (View* view = child(id)) view->toFront();
    }
}

// ---- Moves -------------------------------------------------------------------------------------

void Table::move(View& view, Tween tween) {
    // A scale of 0.5 turns a 500 ms move into 250 ms; since every move passes here, whole chains
    // keep their proportions.
    tween.timeMs *= moveTimeScale_;
    // The caller's next step is taken out of the tween and kept in moves_, so it runs once, either
    // from the wrapper below or from finishMoves.
    Done done = std::move(tween.onComplete);
    // The wrapper needs the transition's id, which is known only after the transition has been
    // started; the shared key is filled in then.
    auto key = std::make_shared<engine::TransitionId>(0);
    tween.onComplete = [this, key] {
        auto it = moves_.find(*key);
        // An entry that is gone was already finished, stopped or replaced, so its next step must
        // not run here.
        if (it == moves_.end()) return;
        Done next = std::move(it->second.done);
        // The entry goes before the next step runs, because that step may start moves of its own
        // and so change moves_.
        moves_.erase(it);
        if (next) next();
    };
    // The end values are copied before the tween is given away, since finishMoves needs them. The
    // weak pointer keeps a removed view from living on through its move.
    Move m{view.weak_from_this(), tween.x, tween.y, tween.alpha, std::move(done)};
    engine::TransitionId id = engine_.transitions().to(view, std::move(tween));
    *key = id;
    moves_.emplace(id, std::move(m));
}

void Table::finishMoves() {
    // The steps of a whole chain run at once here, and their sounds would otherwise all start
    // together.
    silent_ = true;
    // A move's next step may start new moves; they are finished in turn. The bound only
    // guards against a chain that never ends.
    for (int guard = 0; !moves_.empty() && guard < 1000000; ++guard) {
        auto it = moves_.begin();
        engine::TransitionId id = it->first;
        Move m = std::move(it->second);
        // Taken out first, so neither the cancelled transition nor a step that touches moves_ can
        // meet this entry again.
        moves_.erase(it);
        engine_.transitions().cancel(id);
        if (auto view = m.view.lock()) {
            // Only the properties the move was changing are set; the rest of the view stays as it
            // is.
            if (m.x) view->x = *m.x;
            if (m.y) view->y = *m.y;
            if (m.alpha) view->alpha = *m.alpha;
        }
        // The step comes after the view has reached its end, and it runs even when the view is
        // gone. Called during the first shuffle pass, the loop thus goes through the remaining
        // passes and the deal, including the dealt callback.
        if (m.done) m.done();
    }
    silent_ = false;
}

void Table::stopMoves() {
    // The register is emptied before anything is cancelled. Views stay where they are and the next
    // steps are dropped, so a caller waiting for its callback never gets it.
    auto moves = std::move(moves_);
    moves_.clear();
    for (const auto& [id, m] : moves)
        engine_.transitions().cancel(id);
}

// ---- The deal ----------------------------------------------------------------------------------

void Table::presentDeal(const game::TableState& s, Done dealt) {
    // Forgets the last hand's laid-off cards, as keepLaidOffClear would otherwise pull them back
    // to their old places during the new deal.
    handEnding_ = false;
    laidOff_.clear();
    auto run = std::make_shared<DealRun>();
    run->shuffles = {s.firstShuffle, s.secondShuffle, s.thirdShuffle};
    run->myCards = s.myCards;
    run->opponentCards = s.opponentCards;
    run->stockPile = s.stockPile;
    run->discardPile = s.discardPile;
    run->dealer = s.dealer;
    run->opponentName = s.opponentName;
    run->dealt = std::move(dealt);
    shufflePass(run, 0);
}

void Table::shufflePass(const std::shared_ptr<DealRun>& run, int pass) {
    // Passes 0 to 2 spread the cards over the grid and collect them again, each starting the next;
    // 3 means the shuffling is over and the dealing begins.
    if (pass == 3) {
        showText("Opponent", run->opponentName);
        for (CardNumber n : run->stockPile)
            cardView(n).toFront();  // the stock's top card ends on top
        dealCard(run, 0);
        return;
    }
    static constexpr double scale[3] = {0.6, 0.3, 0.15};
    const double f = scale[pass];
    const auto& list = run->shuffles[static_cast<std::size_t>(pass)];
    playSound(kCollectSound);
    for (std::size_t j = 0; j < list.size(); ++j) {
        Group& card = cardView(list[j]);
        card.toFront();
        int place = static_cast<int>(j);
        Tween t{.x = places_.gridX(f, place), .y = places_.gridY(f, place), .timeMs = kGridMs};
        // The moves take equally long, so the last card's end stands for the whole spread. An
        // order must therefore hold at least one card, or the chain would stop here.
        if (j + 1 == list.size()) {
            t.onComplete = [this, run, pass] {
                // Replaces the stacking left by the spread with plain number order before the
                // cards are collected.
                for (CardNumber n = 1; n <= game::deckSize; ++n)
                    cardView(n).toFront();
                playSound(kCollectSound);
                const auto& order = run->shuffles[static_cast<std::size_t>(pass)];
                for (std::size_t i = 0; i < order.size(); ++i) {
                    Tween back{.x = places_.centreX(), .y = places_.pileY(), .timeMs = kGridMs};
                    if (i + 1 == order.size())
                        back.onComplete = [this, run, pass] { shufflePass(run, pass + 1); };
                    move(cardView(order[i]), std::move(back));
                }
            };
        }
        move(card, std::move(t));
    }
}

void Table::dealCard(const std::shared_ptr<DealRun>& run, int k) {
    if (k == 20) {
        placeStockAndDiscard(run);
        return;
    }
    // The two hands take turns and k counts both. With dealer 1 the even k go to the opponent and
    // the odd ones to the local player: k = 7 gives m = 3, the local player's fourth card. With
    // dealer 2 it is the other way round.
    bool local = (run->dealer == 2 && k % 2 == 0) || (run->dealer == 1 && k % 2 == 1);
    const auto& hand = local ? run->myCards : run->opponentCards;
    int m = k / 2;
    // A hand with fewer than ten cards skips its missing turns without a pause, and the other hand
    // still gets its own.
    if (static_cast<std::size_t>(m) >= hand.size()) {
        dealCard(run, k + 1);
        return;
    }
    CardNumber n = hand[static_cast<std::size_t>(m)];
    Group& card = cardView(n);
    card.toFront();
    playSound(kDiscardSound);
    move(card, Tween{.x = places_.dealX(m),
                     .y = local ? places_.handRowY() : places_.opponentRowY(),
                     .timeMs = kDealMs,
                     .onComplete = [this, run, k, n] {
                         // The turning is not waited for: it takes 500 ms and the next card starts
                         // at once with 200 ms, so several cards can be turning together.
                         move(backOf(n), Tween{.alpha = 0.0, .timeMs = kDefaultMs});
                         dealCard(run, k + 1);
                     }});
}

void Table::placeStockAndDiscard(const std::shared_ptr<DealRun>& run) {
    playSound(kCollectSound);
    showText("stockCardsCount", std::to_string(run->stockPile.size()));
    std::vector<CardNumber> both = run->stockPile;
    both.insert(both.end(), run->discardPile.begin(), run->discardPile.end());
    // Without a discard there is no last card whose turning could report the end, so the deal is
    // reported at once and the cards stay in the centre. The callback must not be empty in this
    // case.
    if (both.empty() || run->discardPile.empty()) {
        run->dealt();
        return;
    }
    CardNumber discard = run->discardPile.back();
    for (CardNumber n : both) {
        Tween t{.x = places_.stockX()};
        // The stock and the discard first travel together to the stock's place. Only the top
        // discard goes on from there, turns face up on landing and then reports the deal.
        if (n == discard) {
            t.onComplete = [this, run, discard] {
                move(cardView(discard),
                     Tween{.x = places_.discardX(), .onComplete = [this, run, discard] {
                               playSound(kDiscardSound);
                               showText("discardCardsCount",
                                        std::to_string(run->discardPile.size()));
                               move(backOf(discard), Tween{.alpha = 0.0, .onComplete = run->dealt});
                           }});
            };
        }
        move(cardView(n), std::move(t));
    }
}

void Table::gatherCards(Done gathered) {
    handEnding_ = false;
    laidOff_.clear();
    for (CardNumber n = 1; n <= game::deckSize; ++n) {
        Group& card = cardView(n);
        card.toFront();
        move(card, Tween{.x = places_.centreX(), .y = places_.pileY()});
        Tween back{.alpha = 1.0};
        // The callback hangs on the last back's fade, which is started after the card moves and
        // lasts as long as they do, so the deck is together by then.
        if (n == game::deckSize) back.onComplete = std::move(gathered);
        move(backOf(n), std::move(back));
    }
}

// ---- The local hand ----------------------------------------------------------------------------

void Table::layOutHand(const std::vector<CardNumber>& order, Done laidOut) {
    playSound(kCollectSound);
    int count = static_cast<int>(order.size());
    for (int i = 0; i < count; ++i) {
        Group& card = cardView(order[static_cast<std::size_t>(i)]);
        card.toFront();
        // Only x changes, so a raised card stays raised while the hand closes up or spreads.
        // Raising the cards in order makes each lie over its left neighbour.
        Tween t{.x = places_.handX(i, count), .timeMs = kLayoutMs};
        if (i + 1 == count) t.onComplete = std::move(laidOut);
        move(card, std::move(t));
    }
    changed();
    // An empty hand starts no move that could carry the callback, so it is called directly.
    // Otherwise it has already been moved into the last card's tween.
    if (count == 0 && laidOut) laidOut();
}

void Table::drawToHand(CardNumber n, bool fromStock, Done faceUp) {
    Group& card = cardView(n);
    card.toFront();
    playSound(fromStock ? kStockSound : kDiscardSound);
    move(card, Tween{.x = places_.drawnX(),
                     .y = places_.handRowY(),
                     .onComplete = [this, n, faceUp = std::move(faceUp)] {
                         // The card turns only after it has arrived, and faceUp follows the
                         // turning.
                         move(backOf(n), Tween{.alpha = 0.0, .onComplete = faceUp});
                     }});
}

bool Table::isRaised(CardNumber n) const {
    if (!game::isCard(n)) return false;
    // Read from the position rather than a flag, so it also holds after applyCards. A card still
    // on its way up does not count, and the tolerance absorbs rounding.
    return std::abs(cards_[static_cast<std::size_t>(n)]->y - places_.raisedY()) < 1e-6;
}

void Table::raiseCard(CardNumber n, const std::vector<CardNumber>& hand, Done raised) {
    // The caller's callback comes before onRaised_, and both wait until the card is fully up.
    auto rise = [this, n, raised = std::move(raised)] {
        playSound(kDiscardSound);
        move(cardView(n),
             Tween{.y = places_.raisedY(), .timeMs = kLiftMs, .onComplete = [this, n, raised] {
                       if (raised) raised();
                       if (onRaised_) onRaised_(n);
                   }});
    };
    if (hand.empty()) {
        rise();
        return;
    }
    for (std::size_t i = 0; i < hand.size(); ++i) {
        Tween t{.y = places_.handRowY(), .timeMs = kLiftMs};
        // The whole hand is lowered first and the chosen card rises after that, so no two cards
        // stand raised: 200 ms down, then 200 ms up. With an empty hand the card rises at once.
        if (i + 1 == hand.size()) t.onComplete = rise;
        move(cardView(hand[i]), std::move(t));
    }
}

void Table::throwToDiscardPile(CardNumber n, Done landed) {
    Group& card = cardView(n);
    card.toFront();
    playSound(kStockSound);
    move(card,
         Tween{.x = places_.discardX(), .y = places_.pileY(), .onComplete = std::move(landed)});
}

// ---- The opponent's moves ----------------------------------------------------------------------

void Table::announceOpponentMove() {
    playSound(kBellSound);
}

void Table::opponentDraw(CardNumber n, bool fromStock, Done arrived) {
    Group& card = cardView(n);
    card.toFront();
    move(card, Tween{.x = places_.drawnX(),
                     .y = places_.opponentRowY(),
                     .onComplete = [this, fromStock, arrived = std::move(arrived)] {
                         // The sound marks the arrival here, whereas drawToHand plays it at the
                         // start.
                         playSound(fromStock ? kStockSound : kDiscardSound);
                         if (arrived) arrived();
                     }});
}

void Table::opponentThrow(CardNumber n, Done landed) {
    Group& card = cardView(n);
    // Face and x are set without a move, so the card starts face up from the middle of its row and
    // only the slide to the pile is seen.
    backOf(n).alpha = 0;
    card.x = places_.drawnX();
    card.toFront();
    playSound(kStockSound);
    move(card,
         Tween{.x = places_.discardX(), .y = places_.pileY(), .onComplete = std::move(landed)});
}

// ---- The knock ---------------------------------------------------------------------------------

void Table::offerKnock() {
    // The button behind the label stays faint at 0.1; flashKnockButton doubles that briefly and
    // returns to the same value.
    move(*knockBtn_, Tween{.alpha = 0.1});
    move(*knockLabel_, Tween{.alpha = 1.0});
}

void Table::withdrawKnock(Done faded) {
    move(*knockBtn_, Tween{.alpha = 0.0});
    // Both fades last equally long, so the label's end serves for the two.
    move(*knockLabel_, Tween{.alpha = 0.0, .onComplete = std::move(faded)});
}

void Table::flashKnockButton(Done flashed) {
    move(
        *knockBtn_,
        Tween{.alpha = 0.2, .timeMs = kFlashMs, .onComplete = [this, flashed = std::move(flashed)] {
                  move(*knockBtn_, Tween{.alpha = 0.1, .timeMs = kFlashMs, .onComplete = flashed});
              }});
}

void Table::knockCard(CardNumber n, Done landed) {
    // Stays set until the next presentDeal or gatherCards.
    handEnding_ = true;
    playSound(kKnockSound);
    move(backOf(n),
         Tween{.alpha = 1.0,
               .timeMs = kTurnFaceDownMs,
               .onComplete = [this, n, landed = std::move(landed)] {
                   Group& card = cardView(n);
                   card.toFront();
                   playSound(kStockSound);
                   move(card,
                        Tween{.x = places_.discardX(), .y = places_.pileY(), .onComplete = landed});
               }});
}

void Table::clearPiles(const std::vector<CardNumber>& stock, const std::vector<CardNumber>& discard,
                       Done gone) {
    for (std::size_t i = 0; i < stock.size(); ++i) {
        Tween t{.x = places_.stockGoneX()};
        // The callback goes to exactly one place: the last discard, or the last stock card when
        // there is no discard, or the direct call at the end when both piles are empty.
        if (discard.empty() && i + 1 == stock.size()) t.onComplete = gone;
        move(cardView(stock[i]), std::move(t));
    }
    for (std::size_t i = 0; i < discard.size(); ++i) {
        Tween t{.x = places_.discardGoneX()};
        if (i + 1 == discard.size()) t.onComplete = gone;
        move(cardView(discard[i]), std::move(t));
    }
    if (stock.empty() && discard.empty() && gone) gone();
}

// ---- The end of a hand -------------------------------------------------------------------------

void Table::layOutShowdownHand(Side side, const game::HandArrangement& a, Done deadwoodLaidOut) {
    // The number of groups, with the deadwood as one of them if there is any. A run of 4, a set of
    // 3 and 3 deadwood cards give g = 3.
    const int g = static_cast<int>(a.runs.size() + a.sets.size()) + (a.deadwood.empty() ? 0 : 1);
    const double rowY = side == Side::me ? places_.myShowdownY() : places_.opponentShowdownY();
    // Counts places, including an empty one after each meld. In that example the run takes 0 to 3,
    // the set 5 to 7 and the deadwood 9 to 11.
    int k = 0;
    auto place = [&](CardNumber n, Done done) {
        Group& card = cardView(n);
        card.toFront();
        if (side == Side::opponent) {
            // The opponent's cards slide in face up from the top centre.
            backOf(n).alpha = 0;
            card.x = places_.drawnX();
        }
        move(card, Tween{.x = places_.slotX(k, g), .y = rowY, .onComplete = std::move(done)});
        ++k;
    };
    for (const auto& meld : a.runs) {
        for (CardNumber n : meld)
            place(n, {});
        ++k;
    }
    for (const auto& meld : a.sets) {
        for (CardNumber n : meld)
            place(n, {});
        ++k;
    }
    for (std::size_t i = 0; i < a.deadwood.size(); ++i)
        place(a.deadwood[i], i + 1 == a.deadwood.size() ? deadwoodLaidOut : Done{});
    // With no deadwood the callback comes at once, while the melds are still sliding.
    if (a.deadwood.empty() && deadwoodLaidOut) deadwoodLaidOut();
}

void Table::layOffCards(Side defender, const game::KnockerMelds& melds, const game::LayOff& lo) {
    // The knocker's hand had deadwood (only going Vesk leaves none, and then nothing is laid
    // off), so its groups are its melds plus one.
    const int markers = static_cast<int>(std::count_if(
        melds.begin(), melds.end(), [](const game::MeldEntry& e) { return e.isMarker(); }));
    // Two melds give 3, the count layOutShowdownHand used for the same row, so slotX yields
    // matching places.
    const int g = 1 + markers;
    std::vector<CardNumber> cards;
    for (const game::LaidOffCard& c : lo.laidOff) {
        double y = defender == Side::me ? places_.ontoOpponentY(c.asNeighbour)
                                        : places_.ontoMineY(c.asNeighbour);
        Group& card = cardView(c.card);
        // A laid-off card lies beneath the card it fits (a neighbour beneath the card it went
        // with), so the knocker's card stays whole and the laid-off one shows its edge beside it.
        CardNumber over =
            c.asNeighbour ? c.neighbourOf : melds[static_cast<std::size_t>(c.entryIndex)].card;
        if (game::isCard(over) && over != c.card) {
            // Holds the card while it belongs to no group; detaching could otherwise destroy it.
            auto keep = card.shared_from_this();
            root_.detach(card);
            // The index is looked up after the detach, when the list is one shorter. A card at 10
            // going under one at 30 finds it at 29 and is inserted there, which pushes the other
            // back to 30.
            root_.insert(root_.indexOf(cardView(over)), keep);
        }
        // Entry 1 maps to place 0, the first that layOutShowdownHand fills.
        const double x = places_.slotX(c.entryIndex - 1, g);
        move(card, Tween{.x = x, .y = y});
        cards.push_back(c.card);
        // A neighbour records the card it went with; 0 marks a card laid directly onto a meld.
        laidOff_.push_back({c.card, c.asNeighbour ? c.neighbourOf : CardNumber{0}, defender, x});
    }
    if (onLaidOff_) onLaidOff_(defender, cards);
    changed();
}

double Table::laidOffY(const LaidOff& c, bool outer) const {
    const bool second = c.with != 0;
    if (c.defender == Side::me)
        return outer ? places_.ontoOpponentOuterY(second) : places_.ontoOpponentY(second);
    return outer ? places_.ontoMineOuterY(second) : places_.ontoMineY(second);
}

void Table::keepLaidOffClear() {
    if (laidOff_.empty()) return;
    const double u = places_.u;
    struct Box {
        double left, top, right, bottom;
    };
    std::vector<Box> texts;
    for (const auto& view : root_.children()) {
        auto* t = dynamic_cast<engine::Text*>(view.get());
        // Cleared texts remain as views with an empty string and take up no room.
        if (!t || t->text.empty()) continue;
        engine::measureText(*t);
        texts.push_back(
            {t->x - t->width / 2, t->y - t->height / 2, t->x + t->width / 2, t->y + t->height / 2});
    }
    // What shows of a laid-off card: the strip of it that sticks out from under the card
    // above it (the card it fits, or the card it was taken along with).
    auto clear = [&](const LaidOff& c, bool outer) {
        const double y = laidOffY(c, outer);
        const double above = c.with != 0 ? laidOffY({0, 0, c.defender, 0, false}, outer)
                             : c.defender == Side::me ? places_.opponentShowdownY()
                                                      : places_.myShowdownY();
        // Here y is a card's top edge and 32u its height. A card 8u higher than the one above it
        // shows its top 8u; one 8u lower shows the 8u below the other's bottom edge.
        const double from = y < above ? y : above + 32 * u;
        const double to = y < above ? above : y + 32 * u;
        return std::none_of(texts.begin(), texts.end(), [&](const Box& b) {
            // The comparisons are strict, so a text that only touches the strip does not count as
            // covering it.
            return b.left < c.x + 20 * u && c.x < b.right && b.top < to && from < b.bottom;
        });
    };
    for (LaidOff& c : laidOff_) {
        // Neighbours are handled in the group of the card they came with.
        if (c.with != 0) continue;
        // The card and every neighbour taken along with it go to one side.
        std::vector<LaidOff*> group{&c};
        for (LaidOff& n : laidOff_)
            if (n.with == c.card) group.push_back(&n);
        auto allClear = [&](bool outer) {
            return std::all_of(group.begin(), group.end(),
                               [&](const LaidOff* g) { return clear(*g, outer); });
        };
        // The outer place is taken only if it helps: when the inner place is free, or when both
        // are covered, the group stays at or returns to the inner one.
        const bool outer = !allClear(false) && allClear(true);
        for (LaidOff* g : group) {
            // A card already on the right side is left alone, so repeated calls start no new
            // moves.
            if (g->outer == outer) continue;
            g->outer = outer;
            Group& card = cardView(g->card);
            for (auto it = moves_.begin(); it != moves_.end();) {
                auto view = it->second.view.lock();
                // An unfinished slide of this card would compete with the new one and is dropped.
                // A move that has a next step is kept, because a chain depends on it.
                if (view.get() == &card && !it->second.done) {
                    engine_.transitions().cancel(it->first);
                    it = moves_.erase(it);
                } else {
                    ++it;
                }
            }
            // The x is given as well, since the dropped slide may not have reached it.
            move(card, Tween{.x = g->x, .y = laidOffY(*g, outer)});
        }
    }
}

void Table::showScoreBoard(bool shown) {
    if (shown) {
        scoreBoard_->alpha = 0.5;
        // The board covers what is already on the table; texts shown after this call are added
        // above it.
        scoreBoard_->toFront();
    } else {
        scoreBoard_->alpha = 0;
    }
    changed();
}

}  // namespace vesk::table
