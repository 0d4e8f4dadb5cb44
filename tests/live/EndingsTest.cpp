// How a live game ends when one side stops: the 19th poll without a move, the other side's
// declaration found while moving, and a dealer whose shuffles never come or cannot be dealt.
#include <gtest/gtest.h>

#include "LiveStory.h"

namespace vesk::testing {
namespace {

using game::TurnPhase;

bool logSays(TableDevice& d, const std::string& text) {
    const auto& log = d.engine().log().lines();
    return std::any_of(log.begin(), log.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
    });
}

// Where the silent opponent wrote its own code into `winner`.
enum class PeerWinner {
    none,
    atItsFirstMove,    // with its move: the game went on, so it claims nothing
    afterTheLastMove,  // once this device's last move is stored: a dispute
};

struct GoneCase {
    Backend backend;
    PeerWinner winner;
};

std::string goneCaseName(const ::testing::TestParamInfo<GoneCase>& i) {
    std::string name = i.param.backend == Backend::embedded ? "Embedded" : "Couch";
    if (i.param.winner == PeerWinner::atItsFirstMove) name += "PeerWinnerAtItsFirstMove";
    if (i.param.winner == PeerWinner::afterTheLastMove) name += "PeerWinnerAfterTheLastMove";
    return name;
}

class OpponentGone : public ::testing::TestWithParam<GoneCase> {};

TEST_P(OpponentGone, TheNineteenthPollWithoutAMoveWinsByTheDeclineAndPaysOnce) {
    LiveStory s;
    if (!s.setUp(GetParam().backend, true)) GTEST_SKIP();
    s.createGame("5");
    s.openBoth();
    TableDevice& poster = *s.poster;
    const std::string posterCode = poster.globals().accountCode;
    const std::string claimantCode = s.claimant->globals().accountCode;

    // The claimant makes its first move and is gone (its device stops dead).
    ASSERT_TRUE(
        s.clock.advanceUntil([&] { return s.document()->value("statusIndex", 0) == 2; }, 120000));
    s.clock.remove(s.claimant->engine());
    if (GetParam().winner == PeerWinner::atItsFirstMove) {
        ASSERT_LT(countersOf(poster).statusIndex, 2) << "the move was taken before the write";
        ASSERT_TRUE(s.merge({{"winner", claimantCode}}));
    }
    ASSERT_TRUE(s.clock.advanceUntil([&] { return countersOf(poster).statusIndex == 3; }, 60000));
    ASSERT_TRUE(
        s.clock.advanceUntil([&] { return s.document()->value("statusIndex", 0) == 3; }, 2000));
    double moved = s.clock.now();
    if (GetParam().winner == PeerWinner::afterTheLastMove) {
        ASSERT_TRUE(s.merge({{"winner", claimantCode}}));
    }

    ASSERT_TRUE(s.clock.advanceUntil(
        [&] {
            return poster.text("gameTerminatedMessage") == live::opponentDeclinedText ||
                   poster.text("gameTerminatedMessage") == live::disputedText;
        },
        120000));
    EXPECT_NEAR(s.clock.now() - moved, 95000, 1000);
    EXPECT_EQ(countersOf(poster).pollRetries, 19);
    EXPECT_EQ(poster.view("homeBtn")->alpha, 1);
    EXPECT_EQ(poster.globals().level1GamesWonCount, 1);
    EXPECT_EQ(poster.reportedWins, std::vector<std::string>{"5"});
    s.clock.advance(200000);  // nothing more comes, nothing is paid again

    // This table won by the decline: paid once whatever the document said, and a claim made
    // after the last move is shown as the dispute it is.
    const bool disputed = GetParam().winner == PeerWinner::afterTheLastMove;
    EXPECT_EQ(poster.text("gameTerminatedMessage"),
              disputed ? live::disputedText : live::opponentDeclinedText);
    EXPECT_EQ(logSays(poster, "is disputed"), disputed);
    auto doc = s.document();
    EXPECT_EQ(doc->value("winner", ""), posterCode);
    EXPECT_EQ(doc->value("opponentReady", ""), "DECLINED");
    EXPECT_EQ(s.gamePostings(posterCode), (std::vector<long long>{-5, 9}));
    EXPECT_EQ(s.gamePostings(account::kHouseAccount), (std::vector<long long>{10, -9}));
    EXPECT_EQ(s.gamePostings(claimantCode), std::vector<long long>{-5});

    // The terminated table lets the player go home.
    EXPECT_TRUE(poster.tap("homeBtn"));
    EXPECT_TRUE(s.clock.advanceUntil([&] { return !poster.atTable(); }, 2000));
}

INSTANTIATE_TEST_SUITE_P(Stores, OpponentGone,
                         ::testing::Values(GoneCase{Backend::embedded, PeerWinner::none},
                                           GoneCase{Backend::couch, PeerWinner::none},
                                           GoneCase{Backend::embedded, PeerWinner::atItsFirstMove},
                                           GoneCase{Backend::couch, PeerWinner::atItsFirstMove},
                                           GoneCase{Backend::embedded,
                                                    PeerWinner::afterTheLastMove},
                                           GoneCase{Backend::couch, PeerWinner::afterTheLastMove}),
                         goneCaseName);

TEST(LiveEnding, DeclinedFoundWhileMovingEndsTheGameAfterTheMoveWithNothingPaid) {
    // What the other device wrote into `opponentReady`, and what this table then says: a
    // decline is the opponent's, not the connection's, and the win is not this player's.
    struct Case {
        const char* ready;
        bool whileWaitingForShuffles;
        const char* shown;
    };
    for (const Case& c : {Case{"DECLINED", false, live::declinedByOpponentText},
                          Case{"NO", false, live::connectionTimeoutText},
                          Case{"DECLINED", true, live::declinedByOpponentText}}) {
        SCOPED_TRACE(std::string(c.ready) + (c.whileWaitingForShuffles ? " before the deal" : ""));
        LiveStory s;
        ASSERT_TRUE(s.setUp(Backend::embedded, true));
        s.createGame("5");
        TableDevice& claimant = *s.claimant;
        if (c.whileWaitingForShuffles) {
            // The poster never deals; its device declares the claimant gone meanwhile.
            s.openTable(claimant, false);
            ASSERT_TRUE(s.clock.advanceUntil([&] { return claimant.atTable(); }, 2000));
            s.clock.remove(s.poster->engine());
        } else {
            s.openBoth();
            ASSERT_TRUE(s.clock.advanceUntil(
                [&] { return claimant.state().turnPhase == TurnPhase::drawing; }, 60000));
            s.clock.remove(s.poster->engine());
        }
        // The poster's device writes while the claimant is on turn (or waits).
        nlohmann::json keys{{"opponentReady", c.ready}};
        if (std::string(c.ready) == "DECLINED") keys["winner"] = s.poster->globals().accountCode;
        ASSERT_TRUE(s.merge(keys));

        ASSERT_TRUE(s.clock.advanceUntil(
            [&] { return claimant.text("gameTerminatedMessage") != "<none>"; }, 60000));
        EXPECT_EQ(claimant.text("gameTerminatedMessage"), c.shown);
        auto doc = s.document();
        if (!c.whileWaitingForShuffles) {
            EXPECT_EQ(doc->value("statusIndex", 0), 2);  // its move was still stored
        }
        EXPECT_EQ(doc->value("opponentReady", ""), c.ready);
        EXPECT_EQ(claimant.globals().level1GamesWonCount, 0);
        EXPECT_EQ(s.gamePostings(claimant.globals().accountCode), std::vector<long long>{-5});
        EXPECT_EQ(s.gamePostings(account::kHouseAccount), std::vector<long long>{10});
    }
}

TEST(LiveEnding, AShuffleListOf51NumbersIsNotDealtFromAndTheWaitGoesOn) {
    LiveStory s;
    ASSERT_TRUE(s.setUp(Backend::embedded, false));
    s.createGame("0");
    TableDevice& claimant = *s.claimant;
    s.openTable(claimant, false);
    std::vector<game::CardNumber> short51 = game::orderedDeck();
    short51.pop_back();
    ASSERT_TRUE(s.merge({{"statusIndex", 1},
                         {"firstShuffle", game::orderedDeck()},
                         {"secondShuffle", game::orderedDeck()},
                         {"thirdShuffle", short51}}));
    s.clock.advance(30000);
    EXPECT_EQ(countersOf(claimant).statusIndex, 0);
    EXPECT_TRUE(claimant.state().myCards.empty());
    EXPECT_EQ(claimant.text("opponentShuffleMessage"), live::waitingForShufflesText);
    EXPECT_TRUE(logSays(claimant, "thirdShuffle"));

    ASSERT_TRUE(s.merge({{"thirdShuffle", game::orderedDeck()}}));
    ASSERT_TRUE(s.clock.advanceUntil(
        [&] { return claimant.state().turnPhase == TurnPhase::drawing; }, 60000));
    EXPECT_EQ(countersOf(claimant).statusIndex, 1);
    EXPECT_EQ(claimant.state().myCards.size(), 10u);
    EXPECT_EQ(claimant.text("opponentShuffleMessage"), "");
}

TEST(LiveEnding, ADealerWhoseShufflesNeverComeLosesByTheDeclineAtTheNineteenthLook) {
    LiveStory s;
    ASSERT_TRUE(s.setUp(Backend::embedded, false));
    s.createGame("15");
    TableDevice& claimant = *s.claimant;
    s.openTable(claimant, false);
    ASSERT_TRUE(s.clock.advanceUntil([&] { return claimant.atTable(); }, 2000));
    double entered = s.clock.now();
    ASSERT_TRUE(s.clock.advanceUntil(
        [&] { return claimant.text("gameTerminatedMessage") == live::opponentDeclinedText; },
        120000));
    EXPECT_NEAR(s.clock.now() - entered, 90000, 1000);
    s.clock.advance(1000);
    EXPECT_EQ(s.document()->value("opponentReady", ""), "DECLINED");
    EXPECT_EQ(s.gamePostings(claimant.globals().accountCode), (std::vector<long long>{-15, 27}));
}

}  // namespace
}  // namespace vesk::testing
