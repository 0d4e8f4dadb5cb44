/*
 * Turns a table's rule state and its visible layout into one flat JSON object and back, refusing
 * content from which play could not go on. Writing is a plain copy of fields into keys. Reading
 * goes through a reader that remembers the first problem, so a long run of reads needs no check
 * after each one, and the filled record is handed out only if no problem was kept. The checks on
 * the whole table come after the single values and in a fixed order, since the later ones rely on
 * what the earlier ones proved. A separate copy step then moves the accepted rule fields into a
 * live state.
 */
#include "game/SavedGame.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "game/Arrangement.h"
#include "game/Scoring.h"

namespace vesk::game {

namespace {

using nlohmann::json;

// Builds the flat key of one card's value: 7 and "alpha" give "cardNo7alpha". Writer and reader
// both use it, so changing the pattern makes existing files unreadable.
std::string cardKey(int n, const char* what) {
    return "cardNo" + std::to_string(n) + what;
}

// The highest points one hand can give: an undercut of 10 plus a knocker's count, or a knocker's
// 20 for going Vesk plus a defender's whole hand of tens; well below this bound.
constexpr int maxHandPoints = 200;
// Eleven cards of ten points.
constexpr int maxDeadWood = 110;
// Far beyond any screen: a position out here is not one the game wrote.
constexpr double maxCoordinate = 100000;

// Reads the keys of the file one by one; the first problem found is kept and every later read
// is skipped.
class Reader {
  public:
    // Keeps a reference, not a copy, so the JSON object must outlive the reader.
    explicit Reader(const json& object) : o_(object) {}

    bool failed() const { return !problem_.empty(); }
    const std::string& problem() const { return problem_; }
    // Later problems are dropped, because they are often only consequences of the first. Callers
    // can therefore report a failure again in more general words without hiding the precise
    // reason.
    void fail(const std::string& why) {
        if (problem_.empty()) problem_ = why;
    }

    // An absent key is a failure only when `required`; otherwise null simply means "not there".
    // The pointer leads into the JSON object itself and is valid as long as that object is.
    const json* find(const std::string& key, bool required) {
        auto it = o_.find(key);
        if (it == o_.end()) {
            if (required) fail("lacks \"" + key + "\"");
            return nullptr;
        }
        return &*it;
    }

    // A JSON number with a whole value between lo and hi.
    std::optional<int> whole(const std::string& key, int lo, int hi, bool required = true) {
        // With `required` false only absence is forgiven: a key that is present with a bad value
        // still fails. An empty result therefore means either "absent" or "failed", and the caller
        // tells them apart by `failed()`.
        const json* v = find(key, required);
        if (!v) return std::nullopt;
        auto n = wholeValue(*v, lo, hi);
        if (!n)
            fail("\"" + key + "\" is not a whole number from " + std::to_string(lo) + " to " +
                 std::to_string(hi));
        return n;
    }

    // Only JSON true and false pass; the numbers 0 and 1 are refused. The false returned on
    // failure is a placeholder.
    bool flag(const std::string& key) {
        const json* v = find(key, true);
        if (!v) return false;
        if (!v->is_boolean()) {
            fail("\"" + key + "\" is not true or false");
            return false;
        }
        return v->get<bool>();
    }

    std::string text(const std::string& key, bool required = true) {
        const json* v = find(key, required);
        if (!v) return {};
        if (!v->is_string()) {
            fail("\"" + key + "\" is not a string");
            return {};
        }
        return v->get<std::string>();
    }

    // An empty list is valid, as for the points before any hand is scored. One bad item empties
    // the whole result, so no half-read list is passed on.
    std::vector<int> wholeList(const std::string& key, int lo, int hi) {
        std::vector<int> out;
        const json* v = find(key, true);
        if (!v) return out;
        if (!v->is_array()) {
            fail("\"" + key + "\" is not a list");
            return out;
        }
        for (const json& item : *v) {
            auto n = wholeValue(item, lo, hi);
            if (!n) {
                fail("\"" + key + "\" holds something other than a whole number from " +
                     std::to_string(lo) + " to " + std::to_string(hi));
                return {};
            }
            out.push_back(*n);
        }
        return out;
    }

    // Both bounds are included, so an opacity of exactly 0 or 1 passes. The 0 returned on failure
    // is a placeholder that is discarded with the rest of the record.
    double fraction(const std::string& key, double lo, double hi) {
        const json* v = find(key, true);
        if (!v) return 0;
        if (!v->is_number() || !std::isfinite(v->get<double>()) || v->get<double>() < lo ||
            v->get<double>() > hi) {
            fail("\"" + key + "\" is not a number from " + std::to_string(lo) + " to " +
                 std::to_string(hi));
            return 0;
        }
        return v->get<double>();
    }

  private:
    // The value is read as a double and tested before the cast, because converting a double
    // outside the range of int is undefined. Thus 12 and 12.0 both give 12, while 12.5 and 1e300
    // are refused.
    static std::optional<int> wholeValue(const json& v, int lo, int hi) {
        if (!v.is_number()) return std::nullopt;
        double d = v.get<double>();
        if (!std::isfinite(d) || d != std::floor(d) || d < lo || d > hi) return std::nullopt;
        return static_cast<int>(d);
    }

    const json& o_;
    std::string problem_;
};

bool holds(const std::vector<CardNumber>& cards, CardNumber card) {
    return std::find(cards.begin(), cards.end(), card) != cards.end();
}

// Every card exactly once in the two hands and the two piles.
std::string partitionProblem(const TableState& s) {
    // Slot 0 stays unused so that a card's number is its index. The numbers must already lie in
    // 1..deckSize, which the list reads ensure; this function does no bounds check of its own.
    std::array<int, deckSize + 1> seen{};
    for (const auto* list : {&s.myCards, &s.opponentCards, &s.stockPile, &s.discardPile}) {
        for (CardNumber card : *list)
            ++seen[static_cast<std::size_t>(card)];
    }
    // The lowest card number with a problem is the one reported: if 7 appears twice and 9 not at
    // all, the answer names card 7.
    for (int n = 1; n <= deckSize; ++n) {
        if (seen[static_cast<std::size_t>(n)] == 0)
            return "card " + std::to_string(n) + " is missing";
        if (seen[static_cast<std::size_t>(n)] > 1)
            return "card " + std::to_string(n) + " is there more than once";
    }
    return "";
}

// The tables from which play goes on after a restore. The game finishes every move that is
// under way before it saves, so its own files are always one of these.
std::string continuationProblem(const TableState& s, bool scoreBoardShown) {
    auto sizes = [&](std::size_t mine, std::size_t theirs) {
        return s.myCards.size() == mine && s.opponentCards.size() == theirs;
    };
    // With a result on show the turn phase is not looked at, since what follows is the next-hand
    // countdown and not a turn. The test for a knocker also protects `veskProblem`, which
    // dereferences `knocker` in this case.
    if (scoreBoardShown) {
        if (!sizes(10, 10)) return "a hand's result is shown but the hands are not of 10 cards";
        if (!s.knocker) return "a hand's result is shown but nobody knocked";
        if (!s.handCountDown) return "a hand's result is shown without the next-hand countdown";
        return "";
    }
    if (s.knockBeingHandled) return "a knock was still being made";
    CardNumber taken = s.takenFromDiscardPile();
    switch (s.turnPhase) {
        case TurnPhase::pending:
            return "";  // the hand is dealt again
        case TurnPhase::drawing:
            if (!sizes(10, 10)) return "the draw phase needs hands of 10 cards";
            // Three cards is the smallest stock accepted here. Drawing one of them leaves two,
            // which is why the throw phase below accepts a stock of 2.
            if (s.stockPile.size() < 3)
                return "the draw phase needs more than 2 cards in the stock";
            if (s.tapCardBeingHandled) return "a draw was still moving";
            return "";
        case TurnPhase::throwing:
            if (!sizes(11, 10)) return "the throw phase needs 11 cards in the local hand";
            if (s.stockPile.size() < 2) return "the stock is below 2 cards";
            if (s.tapCardBeingHandled) return "a throw or a lift was still moving";
            // Card 0 is a legal value for `worstCard` when the field is read, but hands hold only
            // cards from 1 up, so a table without a worst card is refused in this phase.
            if (!holds(s.myCards, s.worstCard)) return "the worst card is not in the local hand";
            if (taken != noCard && !holds(s.myCards, taken))
                return "the card taken from the discard pile is not in the local hand";
            return "";
        case TurnPhase::opponentsTurn:
            if (s.myCards.size() != 10) return "the local hand is not of 10 cards";
            // The size of the opponent's hand tells which of the CPU's two steps comes next. With
            // 30-second turns, ten cards go with a countdown of 30 or 29, and eleven cards with
            // exactly 28.
            if (s.opponentCards.size() == 10) {
                // Before the CPU's draw, which comes on the tick at 29.
                if (s.throwCountDown < turnSeconds - 1) return "the CPU's draw is overdue";
                if (s.stockPile.size() < 3) return "the stock is below 3 cards";
                return "";
            }
            if (s.opponentCards.size() == 11) {
                // Between the CPU's draw and its throw on the tick at 28.
                if (s.throwCountDown != turnSeconds - 2) return "the CPU's throw is not due next";
                if (!holds(s.opponentCards, s.worstCard))
                    return "the worst card is not in the CPU's hand";
                return "";
            }
            return "the CPU's hand is neither 10 nor 11 cards";
    }
    return "";
}

// Going Vesk as the hands show it: an eleven-card hand with at most one deadwood card goes Vesk
// the moment it is arranged, and the game then ends the hand at once. So outside a hand's result
// the flag is never set and no eleven-card hand could go Vesk; with a result shown it is set
// exactly when the knocker's ten cards are all melded. A flag that disagrees would end a later
// hand by Vesk, or score a result wrongly.
std::string veskProblem(const TableState& s, bool scoreBoardShown) {
    // `knocker` must be set here, so this runs only after `continuationProblem` has accepted the
    // table. The arrangement is worked out afresh from the cards instead of relying on the stored
    // deadwood weights.
    if (scoreBoardShown) {
        bool allMelded = arrangeCards(s.cardsOf(*s.knocker)).deadwoodWeight == 0;
        if (s.goingVesk && !allMelded) return "going Vesk with deadwood in the knocker's hand";
        if (!s.goingVesk && allMelded) return "not going Vesk with a knocker's hand all melded";
        return "";
    }
    if (s.goingVesk) return "going Vesk without a hand's result";
    CardNumber taken = s.takenFromDiscardPile();
    if (s.turnPhase == TurnPhase::throwing && arrangeCards(s.myCards, taken).vesk)
        return "the local hand goes Vesk but is not going Vesk";
    if (s.turnPhase == TurnPhase::opponentsTurn && s.opponentCards.size() == 11 &&
        arrangeCards(s.opponentCards, taken).vesk)
        return "the CPU's hand goes Vesk but is not going Vesk";
    return "";
}

}  // namespace

// A new saved field has to be added here, in `readSavedGame` and in `copySavedRules`; left out of
// the last, it would be read and checked but never reach the live state.
std::string savedGameText(const TableState& s, const SavedTable& table) {
    json o = json::object();
    o["throwCountDown"] = s.throwCountDown;
    // An unset optional gets no key at all, and the reader takes the missing key as unset again.
    // Writing null instead would be refused as not a whole number.
    if (s.handCountDown) o["handCountDown"] = *s.handCountDown;
    o["opponentName"] = s.opponentName;
    o["myHandPoints"] = s.myHandPoints;
    o["opponentHandPoints"] = s.opponentHandPoints;
    o["myCards"] = s.myCards;
    o["opponentCards"] = s.opponentCards;
    o["stockPile"] = s.stockPile;
    o["discardPile"] = s.discardPile;
    o["dealer"] = s.dealer;
    o["turnPhase"] = turnPhaseName(s.turnPhase);
    o["meldsCount"] = s.meldsCount;
    o["worstCard"] = s.worstCard;
    o["tapCardBeingHandled"] = s.tapCardBeingHandled;
    if (s.discardPileTop) o["discardPileTop"] = *s.discardPileTop;
    o["canKnock"] = s.canKnock;
    if (s.knocker) o["knocker"] = *s.knocker == Side::me ? "me" : "opponent";
    o["knockerMelds"] = knockerMeldsToJson(s.knockerMelds);
    o["myDeadWoodWeight"] = s.myDeadWoodWeight;
    o["opponentDeadWoodWeight"] = s.opponentDeadWoodWeight;
    o["goingVesk"] = s.goingVesk;
    o["knockBeingHandled"] = s.knockBeingHandled;

    o["gameScoreBoardAlpha"] = table.gameScoreBoardAlpha;
    o["knockBtnAlpha"] = table.knockBtnAlpha;
    o["knockAlpha"] = table.knockAlpha;
    for (int n = 1; n <= deckSize; ++n) {
        const SavedCardView& c = table.cards[static_cast<std::size_t>(n - 1)];
        o[cardKey(n, "alpha")] = c.backAlpha;
        o[cardKey(n, "x")] = c.x;
        o[cardKey(n, "y")] = c.y;
    }
    // The order of this list is the stacking order, bottom first, and a JSON array preserves it.
    o["groupIDs"] = table.groupIDs;
    // The library throws if a string is not valid UTF-8, so the opponent's name and the group
    // names must be.
    return o.dump();
}

SavedGameRead readSavedGame(const std::string& text) {
    SavedGameRead result;
    // The final false turns off the parser's exceptions: malformed text comes back as a discarded
    // value, which the next line tests.
    json o = json::parse(text, nullptr, false);
    if (o.is_discarded()) {
        result.problem = "is not JSON";
        return result;
    }
    if (!o.is_object()) {
        result.problem = "is not a JSON object";
        return result;
    }

    Reader r(o);
    SavedGame g;
    TableState& s = g.rules;
    // The fallbacks given to `value_or` from here on only keep the code going after a failed read.
    // They never reach the caller, because a failed reader returns no game.
    s.throwCountDown = r.whole("throwCountDown", 0, turnSeconds).value_or(0);
    s.handCountDown = r.whole("handCountDown", 0, nextHandSeconds, false);
    s.opponentName = r.text("opponentName");
    s.myHandPoints = r.wholeList("myHandPoints", 0, maxHandPoints);
    s.opponentHandPoints = r.wholeList("opponentHandPoints", 0, maxHandPoints);
    s.myCards = r.wholeList("myCards", 1, deckSize);
    s.opponentCards = r.wholeList("opponentCards", 1, deckSize);
    s.stockPile = r.wholeList("stockPile", 1, deckSize);
    s.discardPile = r.wholeList("discardPile", 1, deckSize);
    // A dealer of 0, as before the first deal against the CPU, is refused.
    s.dealer = r.whole("dealer", 1, 2).value_or(1);
    // Kept as text for now and converted once all the keys are read.
    std::string phase = r.text("turnPhase");
    s.meldsCount = r.whole("meldsCount", 0, 11).value_or(0);
    s.worstCard = r.whole("worstCard", 0, deckSize).value_or(0);
    s.tapCardBeingHandled = r.flag("tapCardBeingHandled");
    s.discardPileTop = r.whole("discardPileTop", 0, deckSize, false);
    s.canKnock = r.flag("canKnock");
    if (r.find("knocker", false)) {
        std::string knocker = r.text("knocker");
        if (knocker == "me") {
            s.knocker = Side::me;
        } else if (knocker == "opponent") {
            s.knocker = Side::opponent;
        } else {
            // A knocker that is not a string also arrives here, but `text` has already recorded
            // the more exact problem and that one stays.
            r.fail("\"knocker\" is neither \"me\" nor \"opponent\"");
        }
    }
    if (const json* melds = r.find("knockerMelds", true)) {
        auto parsed = knockerMeldsFromJson(*melds);
        if (parsed) {
            s.knockerMelds = *parsed;
        } else {
            r.fail("\"knockerMelds\" is not a list of \"R\", \"S\" and cards");
        }
    }
    s.myDeadWoodWeight = r.whole("myDeadWoodWeight", 0, maxDeadWood).value_or(0);
    s.opponentDeadWoodWeight = r.whole("opponentDeadWoodWeight", 0, maxDeadWood).value_or(0);
    s.goingVesk = r.flag("goingVesk");
    s.knockBeingHandled = r.flag("knockBeingHandled");

    SavedTable& t = g.table;
    t.gameScoreBoardAlpha = r.fraction("gameScoreBoardAlpha", 0, 1);
    t.knockBtnAlpha = r.fraction("knockBtnAlpha", 0, 1);
    t.knockAlpha = r.fraction("knockAlpha", 0, 1);
    for (int n = 1; n <= deckSize && !r.failed(); ++n) {
        SavedCardView& c = t.cards[static_cast<std::size_t>(n - 1)];
        c.backAlpha = r.fraction(cardKey(n, "alpha"), 0, 1);
        c.x = r.fraction(cardKey(n, "x"), -maxCoordinate, maxCoordinate);
        c.y = r.fraction(cardKey(n, "y"), -maxCoordinate, maxCoordinate);
    }
    if (const json* ids = r.find("groupIDs", true)) {
        if (!ids->is_array()) r.fail("\"groupIDs\" is not a list");
        // When the value is not an array an empty one takes its place, since iterating over a JSON
        // object or a single value would also yield items. The chosen list is a temporary that
        // lives until the loop ends.
        for (const json& id : ids->is_array() ? *ids : json::array()) {
            if (!id.is_string()) {
                r.fail("\"groupIDs\" holds something other than a string");
                break;
            }
            t.groupIDs.push_back(id.get<std::string>());
        }
    }

    if (!r.failed()) {
        if (auto p = turnPhaseNamed(phase)) {
            s.turnPhase = *p;
        } else {
            r.fail("\"turnPhase\" is not a phase of a turn");
        }
    }
    if (!r.failed() && s.myHandPoints.size() != s.opponentHandPoints.size())
        r.fail("the two lists of hand points differ in length");
    if (!r.failed() && gameOver(s.myHandPoints, s.opponentHandPoints))
        r.fail("a total has reached 100: the game was over");
    // Each check from here on needs the ones before it. Counting cards needs every number in
    // range, the phase rules need the converted phase, and the Vesk test needs the knocker and
    // hand sizes already accepted.
    if (!r.failed()) {
        if (std::string p = partitionProblem(s); !p.empty()) r.fail(p);
    }
    if (!r.failed()) {
        if (std::string p = continuationProblem(s, t.scoreBoardShown()); !p.empty()) r.fail(p);
    }
    if (!r.failed()) {
        if (std::string p = veskProblem(s, t.scoreBoardShown()); !p.empty()) r.fail(p);
    }
    if (r.failed()) {
        result.problem = r.problem();
        return result;
    }
    // Exactly one of `game` and `problem` is filled in: the game here, or the reason on the
    // refusing paths above.
    result.game = std::move(g);
    return result;
}

// Copies field by field instead of assigning the whole record, so whatever else the live state
// holds, such as `canGoHome`, keeps its value. Optionals are copied even when empty, which clears
// a knocker or countdown left from the current table.
void copySavedRules(const TableState& saved, TableState& into) {
    into.throwCountDown = saved.throwCountDown;
    into.handCountDown = saved.handCountDown;
    into.opponentName = saved.opponentName;
    into.myHandPoints = saved.myHandPoints;
    into.opponentHandPoints = saved.opponentHandPoints;
    into.myCards = saved.myCards;
    into.opponentCards = saved.opponentCards;
    into.stockPile = saved.stockPile;
    into.discardPile = saved.discardPile;
    into.dealer = saved.dealer;
    into.turnPhase = saved.turnPhase;
    into.meldsCount = saved.meldsCount;
    into.worstCard = saved.worstCard;
    into.tapCardBeingHandled = saved.tapCardBeingHandled;
    into.discardPileTop = saved.discardPileTop;
    into.canKnock = saved.canKnock;
    into.knocker = saved.knocker;
    into.knockerMelds = saved.knockerMelds;
    into.myDeadWoodWeight = saved.myDeadWoodWeight;
    into.opponentDeadWoodWeight = saved.opponentDeadWoodWeight;
    into.goingVesk = saved.goingVesk;
    into.knockBeingHandled = saved.knockBeingHandled;
}

}  // namespace vesk::game
