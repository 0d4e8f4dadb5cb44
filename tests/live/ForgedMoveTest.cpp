// A move in the game document is outside input: before it is applied it is checked against this
// device's own table, and one that this table cannot have come to is refused without splitting
// the tables or paying anyone.
#include <gtest/gtest.h>

#include "LiveStory.h"
#include "game/Arrangement.h"

namespace vesk::testing {
namespace {

// A forged case holds the fields to write over one known good move, and tells how the poster's
// table should react. Each test lays out a deal, opens only the poster's table and plays the
// claimant by merging a move straight into the game document, so nothing on a claimant's device
// checks it first. The simulated clock then runs until the poster's poll has read the document.
// The parameterised tests expect the table and the postings to stay as they were, while the plain
// test and the padded document within the bound show that the same throw is otherwise taken.
struct ForgedCase {
    std::string name;
    nlohmann::json move;  // written over a good throw of the discard top
    bool ends;            // the game ends here (else the poll counts as one without a move)
    std::string logged;   // what the log says, for a refused move
};

// For text that names one card; the text must yield at least one, since the first is taken
// unchecked.
int card(const std::string& text) {
    return cards(text)[0];
}

class ForgedMove : public ::testing::TestWithParam<ForgedCase> {};

TEST_P(ForgedMove, IsRefusedAndLeavesTheTableAsItWas) {
    const ForgedCase& c = GetParam();
    LiveStory s;
    ASSERT_TRUE(s.setUp(Backend::embedded, false));
    const auto theirs = cards("AS 2S 3S 5D 5C 5H 9C 9H KD QC");
    // The claimant's hand is fixed so that 9S completes a set with 9C and 9H, leaving KD and QC
    // outside the melds. The last list is the top of the stock, with 2C drawn before 7D.
    s.poster->deals.push_back(
        dealOf(1, cards("2H 4H 6H 8H 10H JS QS KS 7C 3D"), theirs, cards("9S")[0], cards("2C 7D")));
    s.createGame("5");
    TableDevice& poster = *s.poster;
    s.openTable(poster, true);
    // Counter 1 means the deal has been counted, so the claimant's first move must carry 2.
    ASSERT_TRUE(s.clock.advanceUntil(
        [&] { return poster.atTable() && countersOf(poster).statusIndex == 1; }, 2000));

    // The claimant's first move as it would be written: 9S from the discard pile, KD thrown.
    std::vector<game::CardNumber> eleven = theirs;
    eleven.push_back(cards("9S")[0]);
    // The worst card is worked out from all eleven cards, the ten held and the one drawn, before
    // anything is thrown.
    game::CardNumber worst = game::arrangeCards(eleven, cards("9S")[0]).worstCard;
    nlohmann::json move = {
        {"statusIndex", 2}, {"drawnCard", cards("9S")[0]}, {"discardedCard", cards("KD")[0]},
        {"knocked", false}, {"goingVesk", false},          {"worstCard", worst}};
    // The word "worst" is a placeholder, because the cases are built before any hand has been
    // arranged. Other strings, such as "9" or "2", go in unchanged and so keep their wrong type.
    for (auto& [key, value] : c.move.items())
        move[key] = value.is_string() && value.get<std::string>() == "worst" ? nlohmann::json(worst)
                                                                             : value;
    // The move is merged only once the deal is over and the poster is waiting for its opponent.
    ASSERT_TRUE(s.clock.advanceUntil(
        [&] { return poster.state().turnPhase == game::TurnPhase::opponentsTurn; }, 30000));
    ASSERT_TRUE(s.merge(move));
    // The document holds the move by now, but the clock has not yet run on to the poll that reads
    // it, so this is still the table as dealt.
    game::TableState before = poster.state();

    ASSERT_TRUE(s.clock.advanceUntil(
        [&] {
            // Acceptance, counter 2, ends the wait as well, so a move wrongly taken fails the
            // checks below at once instead of running out the time.
            return countersOf(poster).pollRetries > 0 || countersOf(poster).statusIndex == 2 ||
                   poster.text("gameTerminatedMessage") != "<none>";
        },
        30000));
    // This gives a late write, posting or fade time to show. It is shorter than the 5 s between
    // polls, so a case that plays on still has exactly one retry.
    s.clock.advance(2000);
    EXPECT_EQ(countersOf(poster).statusIndex, 1);
    EXPECT_EQ(poster.state().opponentCards, before.opponentCards);
    EXPECT_EQ(poster.state().stockPile, before.stockPile);
    EXPECT_EQ(poster.state().discardPile, before.discardPile);
    if (c.ends) {
        EXPECT_EQ(poster.text("gameTerminatedMessage"), live::connectionTimeoutText);
        // The home button is hidden during a live game and must come back once the game has ended.
        EXPECT_EQ(poster.view("homeBtn")->alpha, 1);
        const auto& log = poster.engine().log().lines();
        EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                                [&](const std::string& line) {
                                    return line.find("is refused: " + c.logged) !=
                                           std::string::npos;
                                }))
            << "the log does not say: " << c.logged;
    } else {
        EXPECT_EQ(countersOf(poster).pollRetries, 1);
        EXPECT_EQ(poster.text("gameTerminatedMessage"), "<none>");
    }
    // Nothing written, nothing paid.
    EXPECT_FALSE(s.document()->contains("winner"));
    EXPECT_EQ(s.document()->value("opponentReady", ""), "YES");
    // The only posting is the stake of 5 paid on entry: no prize and no refund.
    EXPECT_EQ(s.gamePostings(poster.globals().accountCode), std::vector<long long>{-5});
}

// The same story with the good move: it is taken.
TEST(ForgedMoveFixture, TheGoodMoveIsTaken) {
    LiveStory s;
    ASSERT_TRUE(s.setUp(Backend::embedded, false));
    s.poster->deals.push_back(dealOf(1, cards("2H 4H 6H 8H 10H JS QS KS 7C 3D"),
                                     cards("AS 2S 3S 5D 5C 5H 9C 9H KD QC"), cards("9S")[0],
                                     cards("2C 7D")));
    s.createGame("5");
    s.openTable(*s.poster, true);
    ASSERT_TRUE(s.clock.advanceUntil(
        [&] { return s.poster->atTable() && countersOf(*s.poster).statusIndex == 1; }, 2000));
    // This throw is not a knock, and it is expected to pass with a plain 0 as worstCard.
    ASSERT_TRUE(s.merge({{"statusIndex", 2},
                         {"drawnCard", cards("9S")[0]},
                         {"discardedCard", cards("KD")[0]},
                         {"knocked", false},
                         {"goingVesk", false},
                         {"worstCard", 0}}));
    ASSERT_TRUE(s.clock.advanceUntil(
        [&] { return s.poster->state().turnPhase == game::TurnPhase::drawing; }, 30000));
    EXPECT_EQ(countersOf(*s.poster).statusIndex, 2);
    // 9S has left the pile for the opponent's hand and KD has taken its place.
    EXPECT_EQ(s.poster->state().discardPile, cards("KD"));
}

// A game document swollen past the bound (a good move beside a huge key) is the other device's
// doing too: it is refused unread, as a forged move is, on either store; one within the bound is
// played.
class SwollenDocument : public ::testing::TestWithParam<Backend> {};

TEST_P(SwollenDocument, OverTheBoundEndsTheGameAsAForgedMoveDoesWithinItTheMoveIsTaken) {
    for (bool over : {true, false}) {
        SCOPED_TRACE(over ? "over the bound" : "within it");
        LiveStory s;
        if (!s.setUp(GetParam(), false)) return;
        s.poster->deals.push_back(dealOf(1, cards("2H 4H 6H 8H 10H JS QS KS 7C 3D"),
                                         cards("AS 2S 3S 5D 5C 5H 9C 9H KD QC"), cards("9S")[0],
                                         cards("2C 7D")));
        s.createGame("5");
        TableDevice& poster = *s.poster;
        s.openTable(poster, true);
        ASSERT_TRUE(s.clock.advanceUntil(
            [&] { return poster.atTable() && countersOf(poster).statusIndex == 1; }, 2000));
        ASSERT_TRUE(s.clock.advanceUntil(
            [&] { return poster.state().turnPhase == game::TurnPhase::opponentsTurn; }, 30000));
        // Padding of the full bound goes over it once the other keys are added; half the bound
        // leaves them room.
        std::size_t padding = over ? live::maxGameDocumentBytes : live::maxGameDocumentBytes / 2;
        ASSERT_TRUE(s.merge({{"statusIndex", 2},
                             {"drawnCard", cards("9S")[0]},
                             {"discardedCard", cards("KD")[0]},
                             {"knocked", false},
                             {"goingVesk", false},
                             {"worstCard", 0},
                             {"padding", std::string(padding, 'x')}}));
        game::TableState before = poster.state();
        ASSERT_TRUE(s.clock.advanceUntil(
            [&] {
                // Either outcome ends the wait, so the wrong one is caught by the checks below.
                return countersOf(poster).statusIndex == 2 ||
                       poster.text("gameTerminatedMessage") != "<none>";
            },
            30000));
        s.clock.advance(2000);
        if (over) {
            EXPECT_EQ(poster.text("gameTerminatedMessage"), live::connectionTimeoutText);
            EXPECT_EQ(countersOf(poster).statusIndex, 1);
            EXPECT_EQ(poster.state().discardPile, before.discardPile);
            EXPECT_TRUE(poster.engine().log().contains("live: the game document is refused"));
            EXPECT_FALSE(s.document()->contains("winner"));
            EXPECT_EQ(s.gamePostings(poster.globals().accountCode), std::vector<long long>{-5});
        } else {
            EXPECT_EQ(countersOf(poster).statusIndex, 2);
            EXPECT_EQ(poster.state().discardPile, cards("KD"));
            EXPECT_EQ(poster.text("gameTerminatedMessage"), "<none>");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, SwollenDocument,
                         ::testing::Values(Backend::embedded, Backend::couch), backendName);

// Each case changes only the fields it lists, and the rest stay those of the good throw. In
// KnockWithTooMuchDeadwood, drawing 2C and throwing KD leaves 9C, 9H, QC and 2C unmelded, 30
// points. FalseGoingVeskFlag still has a ten-point card left after the throw. A drawnCard of the
// wrong type ends the game, whereas a counter that is not the number 2 only counts as a poll
// without a move. The names become test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, ForgedMove,
    ::testing::Values(
        ForgedCase{"CardNeitherPileHolds",
                   {{"drawnCard", card("3H")}},
                   true,
                   "drawnCard is neither the discard pile's top nor the stock's top"},
        ForgedCase{"CardTheOpponentDoesNotHold",
                   {{"discardedCard", card("3H")}},
                   true,
                   "discardedCard is not in the opponent's hand after the draw"},
        ForgedCase{"CardJustTakenFromTheDiscardPile",
                   {{"discardedCard", card("9S")}},
                   true,
                   "the card just taken from the discard pile is thrown"},
        ForgedCase{"KnockWithTooMuchDeadwood",
                   {{"drawnCard", card("2C")},
                    {"knocked", true},
                    {"discardedCard", card("KD")},
                    {"worstCard", card("KD")}},
                   true,
                   "the knock fails the knock test"},
        ForgedCase{"FalseGoingVeskFlag",
                   {{"knocked", true}, {"goingVesk", true}, {"discardedCard", "worst"}},
                   true,
                   "goingVesk does not agree with the hand"},
        ForgedCase{"KnockWithAnotherCardThanItsWorst",
                   {{"knocked", true}, {"discardedCard", card("AS")}, {"worstCard", card("AS")}},
                   true,
                   "worstCard does not agree with the hand"},
        ForgedCase{"WrongJsonType", {{"drawnCard", "9"}}, true, "drawnCard is not a card"},
        ForgedCase{"CounterTwoAhead", {{"statusIndex", 3}}, false, ""},
        ForgedCase{"CounterOfTheWrongType", {{"statusIndex", "2"}}, false, ""}),
    [](const ::testing::TestParamInfo<ForgedCase>& i) { return i.param.name; });

}  // namespace
}  // namespace vesk::testing
