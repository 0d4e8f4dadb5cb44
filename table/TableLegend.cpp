/*
 * Keeps the table's explanatory lines, meld tints and end-of-game panel in step with the game
 * state. update() picks one of three situations (a hand in play, a result on the score board, or
 * neither) and clears what belongs to the others. Texts go through line(), which remembers in
 * shown_ what each id last said, so repeated updates cost little. The panel also has rectangles
 * and tap handlers, so it keeps its own flag, gameEndShown_. laidOff() has to come before the
 * update that words the result, and after stop() every update returns at once.
 */
#include "table/TableLegend.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "account/GameMoney.h"
#include "engine/MeasureText.h"
#include "game/Arrangement.h"
#include "game/CardText.h"
#include "game/Scoring.h"
#include "table/ShowText.h"

namespace vesk::table {

using game::Side;
using game::TurnPhase;

namespace {

// The ids of the legend's views; none of them is a text of the rules.
constexpr const char* kOpponentLine = "legendOpponent";
constexpr const char* kMyLine = "legendMe";
constexpr const char* kDeadwood = "legendDeadwood";
constexpr const char* kClock = "legendClock";
constexpr const char* kClockThen = "legendClockThen";
constexpr const char* kStake = "legendStake";
constexpr const char* kResult = "resultInWords";
constexpr const char* kLaidOff = "resultLaidOff";
constexpr const char* kLinesKey = "resultLinesKey";
constexpr const char* kOpponentTotalLabel = "opponentTotalLabel";
constexpr const char* kMyTotalLabel = "myTotalLabel";
constexpr const char* kBanner = "gameEndBanner";
// This and the two button ids below name plain rectangles, not lines: they never enter shown_, and
// removeGameEnd takes them away itself.
constexpr const char* kBannerBack = "gameEndBannerBack";
constexpr const char* kNewGame = "newGameAgainBtn";
constexpr const char* kNewGameLabel = "newGameAgain";
constexpr const char* kHome = "gameEndHomeBtn";
constexpr const char* kHomeLabel = "gameEndHome";

// An empty list gives 0; hands of 25, 40 and 12 points give 77.
int total(const std::vector<int>& points) {
    return std::accumulate(points.begin(), points.end(), 0);
}

}  // namespace

// Builds no view; the first update does. The engine, root, table and state are held by reference,
// so they must outlive the legend.
TableLegend::TableLegend(engine::Engine& engine, engine::Group& root, Table& table,
                         const game::TableState& state, bool ios, Ways ways)
    : engine_(engine),
      root_(root),
      table_(table),
      state_(state),
      ios_(ios),
      ways_(std::move(ways)),
      buttons_(engine.transitions()) {}

// Only the tap handlers go here; the views stay in the root group.
TableLegend::~TableLegend() {
    buttons_.clear();
}

std::string TableLegend::name(Side side) const {
    return side == Side::me ? "You" : state_.opponentName;
}

void TableLegend::line(const std::string& id, const std::string& text, double x, double y,
                       double scale, bool fromLeft) {
    engine::View* old = root_.find(id);
    // Everything that decides how the line looks is in the key. The text comes first and ends at
    // the newline, which showGameEnd relies on when it compares the banner's text.
    const std::string key = text + '\n' + std::to_string(x) + ' ' + std::to_string(y) + ' ' +
                            std::to_string(scale) + (fromLeft ? " left" : "");
    auto it = shown_.find(id);
    // The view must still exist as well: one removed from the root by other code is made again
    // although its key is unchanged.
    if (it != shown_.end() && it->second == key && old) return;
    // Forgetting the key along with the view lets the same text be shown afresh later.
    if (text.empty()) {
        if (old) old->removeSelf();
        shown_.erase(id);
        return;
    }
    const TablePlaces& p = table_.places();
    const double u = p.u;
    engine::Text* t = table::showText(engine_, root_, text, id, x, y, false, u, ios_);
    t->fontSize = std::round(t->fontSize * scale);
    // The width belongs to the font size it was measured at, so each change of size needs a new
    // measurement before the width is used.
    engine::measureText(*t);
    // A line the screen cannot hold (long names in a live game) is set smaller, and every line
    // stays inside the screen.
    const double room = p.W - 4 * u;
    if (t->width > room) {
        // Rounded down so that the line does not grow past the room again: size 45 at 2100 wide
        // with room for 1892 gives 40.54, so 40.
        t->fontSize = std::floor(t->fontSize * room / t->width);
        engine::measureText(*t);
    }
    const double half = t->width / 2;
    // A view's x is its centre, hence the added half for a left-aligned line. The inner max keeps
    // the upper limit from falling below the lower one, which std::clamp requires. With W 1920, u
    // 7 and a text 700 wide, a centre asked for at 1605 moves to 1556.
    t->x = std::clamp(fromLeft ? x + half : x, half + 2 * u,
                      std::max(half + 2 * u, p.W - half - 2 * u));
    shown_[id] = key;
}

void TableLegend::stop() {
    stopped_ = true;
    // The stake line is shown both in play and in the result, so neither clear function below
    // covers it.
    line(kStake, "", 0, 0);
    clearPlay();
    clearResult();
    removeGameEnd();
    tintMelds(false);
}

// Replaces the former list and draws nothing; the next result shown puts the cards into words.
void TableLegend::laidOff(Side defender, std::vector<game::CardNumber> cards) {
    laidOffBy_ = defender;
    laidOff_ = std::move(cards);
}

void TableLegend::update() {
    // updating_ turns away a call that arrives while an update is still running, so lines are not
    // rebuilt halfway through.
    if (stopped_ || updating_) return;
    updating_ = true;
    const TablePlaces& p = table_.places();
    const double W = p.W, H = p.H, u = p.u;
    const bool resultShown = table_.scoreBoardShown();
    // A hand still being dealt has fewer than ten cards and does not count as play, nor does one
    // whose knock is under way, whatever the turn phase says.
    const bool playing =
        !table_.handEnding() && state_.myCards.size() >= 10 &&
        (state_.turnPhase == TurnPhase::drawing || state_.turnPhase == TurnPhase::throwing ||
         state_.turnPhase == TurnPhase::opponentsTurn);
    if (playing) {
        clearResult();
        removeGameEnd();
        // Without this, a later showdown with nothing laid off would name the cards of an earlier
        // one.
        laidOff_.clear();
        // From 18u on, clear of the home button, however long the opponent's name.
        line(kOpponentLine,
             name(Side::opponent) + ": " + std::to_string(total(state_.opponentHandPoints)) +
                 " points",
             18 * u, 8 * u, 1, true);
        line(kMyLine, "You: " + std::to_string(total(state_.myHandPoints)) + " points", 18 * u,
             H - 8 * u, 1, true);
        game::HandArrangement a = game::arrangeCards(state_.myCards, state_.takenFromDiscardPile());
        line(kDeadwood, "Your deadwood: " + std::to_string(a.deadwoodWeight), W - 45 * u,
             H - 8 * u);
        tintMelds(true);
        // The turn clock's number stands at the top right; this says whose clock it is and
        // what the game does when it runs out.
        const auto* clock = dynamic_cast<const engine::Text*>(root_.find("throwCountDown"));
        // The number is read from the table's own countdown view, so both show the same value; a
        // missing or empty view means no clock is running.
        const bool ticking =
            clock && !clock->text.empty() &&
            (state_.turnPhase == TurnPhase::drawing || state_.turnPhase == TurnPhase::throwing);
        if (ticking) {
            line(kClock, "Your turn: " + clock->text + " s", W - 50 * u, 8 * u);
            line(kClockThen,
                 state_.turnPhase == TurnPhase::drawing ? "at 0 the game draws for you"
                                                        : "at 0 your worst card is thrown",
                 W - 50 * u, 15 * u, 0.75);
        } else if (state_.turnPhase == TurnPhase::opponentsTurn && !state_.isCpuGame()) {
            // A live opponent's turn: its own 30 s, counted from the last move this table saw,
            // and then how long nothing has come, so that a silent peer does not look like a
            // thinking one.
            if (!opponentTurnSince_) opponentTurnSince_ = engine_.now();
            const int waited = static_cast<int>((engine_.now() - *opponentTurnSince_) / 1000);
            // With 30 s a turn, 12 s waited leaves 18; after 41 s the rest stays at 0 and the
            // second line says "no move for 41 s".
            const int left = std::max(0, game::turnSeconds - waited);
            line(kClock, "Opponent's turn: " + std::to_string(left) + " s", W - 50 * u, 8 * u);
            line(kClockThen,
                 left > 0 ? "at 0 their own device plays for them"
                          : "no move for " + std::to_string(waited) + " s",
                 W - 50 * u, 15 * u, 0.75);
        } else {
            line(kClock, "", 0, 0);
            line(kClockThen, "", 0, 0);
        }
        // Cleared as soon as the turn passes, so that the opponent's next turn starts from its
        // full time.
        if (state_.turnPhase != TurnPhase::opponentsTurn) opponentTurnSince_.reset();
    } else {
        opponentTurnSince_.reset();
        clearPlay();
        tintMelds(false);
        // showResult reads the knocker without checking it, so a score board shown with no knocker
        // must not get there.
        if (resultShown && state_.knocker) {
            showResult();
        } else {
            clearResult();
            removeGameEnd();
        }
    }
    // A staked live game's stake and prize, under the clock, during play and in the result.
    const bool result = resultShown && state_.knocker;
    line(kStake, playing || result ? stakeLine() : "", W - 50 * u, 22 * u, 0.8);
    updating_ = false;
}

void TableLegend::clearPlay() {
    for (const char* id : {kOpponentLine, kMyLine, kDeadwood, kClock, kClockThen})
        line(id, "", 0, 0);
}

// A game type with no stake, or a stake of 0, gives an empty text, which removes the line.
std::string TableLegend::stakeLine() const {
    const std::optional<int> stake = game::stakeOf(state_.gameType);
    if (!stake || *stake <= 0) return "";
    std::string text = "Stake " + std::to_string(*stake) + " \u00b7 Prize " +
                       std::to_string(account::prizeOf(*stake));
    if (game::gameOver(state_.myHandPoints, state_.opponentHandPoints))
        text += total(state_.myHandPoints) >= 100 ? " to you" : " to the opponent";
    return text;
}

// Only the lines go; laidOff_ is kept until the next hand is in play.
void TableLegend::clearResult() {
    for (const char* id : {kResult, kLaidOff, kLinesKey, kOpponentTotalLabel, kMyTotalLabel})
        line(id, "", 0, 0);
}

void TableLegend::tintMelds(bool shown) {
    // All cards are reset first, not just the hand's, so a card that has left the hand or its meld
    // does not keep an old tint.
    for (game::CardNumber n = 1; n <= game::deckSize; ++n) {
        auto& kids = table_.cardView(n).children();
        if (!kids.empty()) kids[0]->tint = engine::Color{};
    }
    if (!shown) return;
    game::HandArrangement a = game::arrangeCards(state_.myCards, state_.takenFromDiscardPile());
    std::size_t meld = 0;
    auto tint = [&](const std::vector<game::CardNumber>& cards) {
        for (game::CardNumber n : cards) {
            auto& kids = table_.cardView(n).children();
            // The count runs on from runs to sets, so neighbouring melds differ: two runs and a
            // set get the first, second and first tint.
            if (!kids.empty()) kids[0]->tint = kMeldTints[meld % 2];
        }
        ++meld;
    };
    for (const auto& run : a.runs)
        tint(run);
    for (const auto& set : a.sets)
        tint(set);
}

void TableLegend::showResult() {
    const TablePlaces& p = table_.places();
    const double W = p.W, H = p.H, u = p.u;
    const Side knocker = *state_.knocker;
    const Side defender = game::otherSide(knocker);
    // The last entry of each list is the hand just scored. The side with more points there is the
    // scorer: 0 against 18 means the opponent scores 18.
    const int mine = state_.myHandPoints.empty() ? 0 : state_.myHandPoints.back();
    const int theirs = state_.opponentHandPoints.empty() ? 0 : state_.opponentHandPoints.back();
    const Side scorer = mine >= theirs ? Side::me : Side::opponent;
    const int points = std::max(mine, theirs);
    const int knockerDeadwood =
        knocker == Side::me ? state_.myDeadWoodWeight : state_.opponentDeadWoodWeight;
    const int defenderDeadwood =
        defender == Side::me ? state_.myDeadWoodWeight : state_.opponentDeadWoodWeight;
    auto scores = [&](Side s) {
        return name(s) + (s == Side::me ? " score " : " scores ") + std::to_string(points);
    };
    auto deadwoodOf = [&](Side s, int n) {
        return (s == Side::me ? std::string("your ") : name(s) + "'s ") + std::to_string(n);
    };
    std::string words;
    // Four outcomes, by whether the knocker went Vesk and who scored. If the knocker holds 8 and
    // the other side scores with 5, the last branch says "knocked with 8 deadwood" and "undercut
    // with 5". The verbs change with the side because "You" takes the plain form.
    if (state_.goingVesk && scorer == knocker) {
        words = name(knocker) + " went Vesk against " + deadwoodOf(defender, defenderDeadwood) +
                " deadwood: " + scores(knocker) + ".";
    } else if (state_.goingVesk) {
        words = name(knocker) + " went Vesk, " + name(defender) +
                (defender == Side::me ? " have" : " has") + " no deadwood either and undercut" +
                (defender == Side::me ? "" : "s") + ": " + scores(defender) + ".";
    } else if (scorer == knocker) {
        words = name(knocker) + " knocked with " + std::to_string(knockerDeadwood) +
                " deadwood against " + deadwoodOf(defender, defenderDeadwood) + ": " +
                scores(knocker) + ".";
    } else {
        words = name(knocker) + " knocked with " + std::to_string(knockerDeadwood) + " deadwood, " +
                name(defender) + " undercut with " + std::to_string(defenderDeadwood) + ": " +
                scores(defender) + ".";
    }
    line(kResult, words, 0.5 * W, 8 * u, 0.9);
    std::string off;
    if (!laidOff_.empty() && !state_.goingVesk) {
        off = name(laidOffBy_) + " laid off";
        for (game::CardNumber n : laidOff_)
            off += " " + game::cardText(n);
        off += laidOffBy_ == Side::me ? " onto " + name(game::otherSide(laidOffBy_)) + "'s melds"
                                      : " onto your melds";
    }
    // When nothing was laid off the text is empty, and this call removes the line left from
    // before.
    line(kLaidOff, off, 0.5 * W, 16 * u, 0.8);
    line(kOpponentTotalLabel, name(Side::opponent) + "'s total", 25 * u, 22 * u, 0.8);
    line(kMyTotalLabel, "Your total", 25 * u, H - 19 * u, 0.8);

    const bool over = game::gameOver(state_.myHandPoints, state_.opponentHandPoints);
    if (over && state_.isCpuGame()) {
        // The key would stand at H - 12u, inside the band of the panel's buttons (H - 14.5u to H -
        // 5.5u), so it gives way to them.
        line(kLinesKey, "", 0, 0);
        showGameEnd();
    } else {
        line(kLinesKey,
             "Points per hand: " + name(Side::opponent) +
                 "'s above, yours below. First to 100 wins.",
             0.5 * W, H - 12 * u, 0.8);
        removeGameEnd();
    }
}

void TableLegend::showGameEnd() {
    const TablePlaces& p = table_.places();
    const double W = p.W, H = p.H, u = p.u;
    const int mine = total(state_.myHandPoints);
    const int theirs = total(state_.opponentHandPoints);
    const bool won = mine >= 100;
    const std::string text =
        (won ? "You won the game, " + std::to_string(mine) + " to " + std::to_string(theirs) + "!"
             : name(Side::opponent) + " won the game, " + std::to_string(theirs) + " to " +
                   std::to_string(mine));
    // The panel stays as it is while its text is the same, so its buttons and their handlers
    // survive repeated updates. Matching up to the newline compares the whole text and ignores
    // place and size.
    if (gameEndShown_ && shown_[kBanner].rfind(text + '\n', 0) == 0) return;
    removeGameEnd();
    gameEndShown_ = true;
    line(kBanner, text, 0.5 * W, H - 24 * u, 1.1);
    auto* banner = dynamic_cast<engine::Text*>(root_.find(kBanner));
    // line() has already measured the banner, so its width can size the back: 4u spare on each
    // side.
    const double bw = (banner ? banner->width : 100 * u) + 8 * u;
    engine::Rect* back = root_.addRect(
        0.5 * W, H - 24 * u, bw, 9 * u,
        won ? engine::Color{20, 90, 40, 230} : engine::Color{90, 30, 30, 230}, kBannerBack);
    (void)back;
    // The back is added after the text and would cover it.
    if (banner) banner->toFront();

    auto button = [&](const char* id, const char* labelId, const std::string& label, double x,
                      std::function<void()> action) {
        engine::Rect* r =
            root_.addRect(x, H - 10 * u, 44 * u, 9 * u, engine::Color{255, 255, 255, 60}, id);
        line(labelId, label, x, H - 10 * u, 0.9);
        buttons_.add(*r, std::move(action));
        // The label lies on top of its rectangle, so taps on the words have to be handed to the
        // button beneath.
        if (engine::View* l = root_.find(labelId)) buttons_.passTapsOn(*l, *r);
    };
    // Centres 52u apart with buttons 44u wide leave a gap of 8u, centred on the screen.
    button(kNewGame, kNewGameLabel, "New game", 0.5 * W - 26 * u, ways_.newGame);
    button(kHome, kHomeLabel, "Main menu", 0.5 * W + 26 * u, ways_.home);
}

void TableLegend::removeGameEnd() {
    // Called on every update without a panel to show, so it returns at once when none is up.
    if (!gameEndShown_) return;
    gameEndShown_ = false;
    buttons_.clear();
    // The texts go through line() so that shown_ forgets them too; otherwise a stale banner key
    // would remain.
    for (const char* id : {kBanner, kNewGameLabel, kHomeLabel})
        line(id, "", 0, 0);
    for (const char* id : {kBannerBack, kNewGame, kHome})
        if (engine::View* v = root_.find(id)) v->removeSelf();
}

}  // namespace vesk::table
