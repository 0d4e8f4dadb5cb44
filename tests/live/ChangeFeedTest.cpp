// A device that listens to the store's change feed takes the other's move as soon as it is
// stored, and still plays the same game with a device that only polls.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "LiveStory.h"

namespace vesk::testing {
namespace {

using game::TurnPhase;
using live::pollDelayMs;

bool logged(TableDevice& d, const std::string& line) {
    return d.engine().log().contains(line);
}

// The first card of the hand that is not `but`.
game::CardNumber anyCardBut(TableDevice& d, game::CardNumber but) {
    for (game::CardNumber c : d.state().myCards)
        if (c != but) return c;
    return 0;
}

// What the feed must beat: the polls come 5 s apart, and the dealer's first 20 s after its
// shuffles. A listening device takes a move within a small part of that.
constexpr double kTakenWithinMs = 1500;

class ChangeFeed : public ::testing::TestWithParam<Backend> {};

TEST_P(ChangeFeed, AListeningDeviceTakesTheShufflesAndEachMoveLongBeforeItsPoll) {
    LiveStory s;
    s.posterListens = true;
    s.claimantListens = true;
    if (!s.setUp(GetParam(), false)) GTEST_SKIP();
    s.createGame("0");
    TableDevice& poster = *s.poster;
    TableDevice& claimant = *s.claimant;
    auto stored = [&](int counter) {
        auto doc = s.document();
        return doc && doc->value("statusIndex", 0) == counter;
    };

    // The claimant looks for the shuffles before they are there, then waits for its next look.
    s.openTable(claimant, false);
    ASSERT_TRUE(s.clock.advanceUntil([&] { return claimant.atTable(); }, 2000));
    s.clock.advance(500);
    s.openTable(poster, true);
    ASSERT_TRUE(s.clock.advanceUntil([&] { return stored(1); }, 3000));
    double at = s.clock.now();
    ASSERT_TRUE(s.clock.advanceInRealTimeUntil(
        [&] { return countersOf(claimant).statusIndex == 1; }, 6000));
    EXPECT_LT(s.clock.now() - at, kTakenWithinMs);
    EXPECT_TRUE(logged(claimant, "live: shuffles taken"));

    // Move 2: the dealer's first poll would come 20 s after its shuffles.
    drawFrom(s, claimant, false);
    game::CardNumber drawn = claimant.state().myCards.back();
    throwCard(s, claimant, anyCardBut(claimant, drawn));
    ASSERT_TRUE(s.clock.advanceUntil([&] { return stored(2); }, 3000));
    at = s.clock.now();
    ASSERT_TRUE(
        s.clock.advanceInRealTimeUntil([&] { return countersOf(poster).statusIndex == 2; }, 25000));
    EXPECT_LT(s.clock.now() - at, kTakenWithinMs);
    EXPECT_TRUE(logged(poster, "live: move 2 taken"));
    EXPECT_EQ(countersOf(poster).pollRetries, 0);

    // Move 3 comes after the claimant's first poll has found nothing; its next is 5 s later.
    waitForPhase(s, poster, TurnPhase::drawing);
    ASSERT_EQ(countersOf(claimant).pollRetries, 0);
    ASSERT_TRUE(s.clock.advanceUntil([&] { return countersOf(claimant).pollRetries == 1; }, 6000));
    double missed = s.clock.now();
    drawFrom(s, poster, false);
    drawn = poster.state().myCards.back();
    throwCard(s, poster, anyCardBut(poster, drawn));
    ASSERT_TRUE(s.clock.advanceUntil([&] { return stored(3); }, 3000));
    // The throw's own animations take most of the 5 s; the feed still beats the poll.
    double nextPoll = missed + pollDelayMs;
    ASSERT_LT(s.clock.now(), nextPoll - 300) << "the move came too late to tell the feed";
    ASSERT_TRUE(s.clock.advanceInRealTimeUntil(
        [&] { return countersOf(claimant).statusIndex == 3; }, 6000));
    EXPECT_LT(s.clock.now(), nextPoll);
    EXPECT_TRUE(logged(claimant, "live: move 3 taken"));
    waitForPhase(s, claimant, TurnPhase::drawing);
    expectSameTable(claimant, poster, "when move 3 has been replayed");
}

// The claimant knocks, wins the hand and so does not deal the next: its polls after the knock
// are still due when it starts waiting for the shuffles, and the feed's news of the shuffles goes
// to the look for them, not to the last hand's poll.
TEST_P(ChangeFeed, TheNextHandsShufflesAreTakenAtOnceWhileTheLastHandsPollIsStillDue) {
    LiveStory s;
    s.claimantListens = true;
    if (!s.setUp(GetParam(), false)) GTEST_SKIP();
    s.poster->deals.push_back(dealOf(1, cards("2H 4H 6H 8H 10H JS QS KS 7C 3D"),
                                     cards("AS 2S 3S 5D 5C 5H 9C 9H KD QC"), cards("9S")[0],
                                     cards("2C 7D")));
    s.createGame("0");
    TableDevice& poster = *s.poster;
    TableDevice& claimant = *s.claimant;
    s.openBoth();
    drawFrom(s, claimant, true);
    throwCard(s, claimant, cards("KD")[0]);
    drawFrom(s, poster, false);
    throwCard(s, poster, cards("KS")[0]);
    drawFrom(s, claimant, false);
    knock(s, claimant);

    // The dealer is held once it has seen the knock, so the claimant waits before the shuffles
    // are there; then the claimant is held, its poll still due, while the dealer deals.
    ASSERT_TRUE(
        s.clock.advanceUntil([&] { return poster.state().myHandPoints.size() == 1; }, 60000));
    s.clock.remove(poster.engine());
    // A poll made 2 s before the next hand leaves the next one due well into the wait for the
    // shuffles.
    auto* link = dynamic_cast<live::LiveGame*>(claimant.scene().liveLink());
    ASSERT_TRUE(s.clock.advanceUntil([&] { return claimant.state().handCountDown == 2; }, 60000));
    link->pollOpponentMove();
    ASSERT_TRUE(s.clock.advanceUntil(
        [&] { return claimant.text("opponentShuffleMessage") == live::waitingForShufflesText; },
        60000));
    ASSERT_NE(s.document()->value("statusIndex", 0), 1);
    int counted = countersOf(claimant).pollRetries;
    ASSERT_GT(counted, 0) << "no poll after the knock";
    s.clock.remove(claimant.engine());
    s.clock.add(poster.engine());
    // Frames of no time: the claimant's first look and its watch are answered, no timer runs.
    for (int i = 0; i < 50; ++i) {
        claimant.engine().frame(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(
        s.clock.advanceUntil([&] { return s.document()->value("statusIndex", 0) == 1; }, 60000));

    s.clock.add(claimant.engine());
    double at = s.clock.now();
    ASSERT_TRUE(s.clock.advanceInRealTimeUntil(
        [&] { return countersOf(claimant).statusIndex == 1; }, 6000));
    EXPECT_LT(s.clock.now() - at, kTakenWithinMs);
    EXPECT_TRUE(logged(claimant, "live: shuffles taken"));
    // The last hand's poll is not made, and the count of polls goes on from where it was.
    waitForPhase(s, claimant, TurnPhase::drawing);
    EXPECT_EQ(countersOf(claimant).pollRetries, counted);
    expectSameTable(claimant, poster, "after the second deal");
}

// One device listens and the other only polls, as a device of an earlier build does: both end
// the same game with the same hands scored, and the table agrees at every turn.
struct Pairing {
    bool posterListens;
    const char* name;
};

class ListeningAndPolling : public ::testing::TestWithParam<std::tuple<Backend, Pairing>> {};

TEST_P(ListeningAndPolling, TheSameGameHandForHand) {
    auto [backend, pairing] = GetParam();
    LiveStory s;
    s.posterListens = pairing.posterListens;
    s.claimantListens = !pairing.posterListens;
    if (!s.setUp(backend, true)) GTEST_SKIP();
    s.createGame("0");
    s.openBoth();
    auto over = [&] {
        return s.poster->atTable() && s.claimant->atTable() && s.poster->flow().gameIsOver() &&
               s.claimant->flow().gameIsOver();
    };
    int checks = playChecking(s, over, 4 * 3600 * 1000.0);
    ASSERT_TRUE(over());
    EXPECT_GE(checks, 10);
    expectSameTable(*s.poster, *s.claimant, "at the end");
    EXPECT_EQ(s.poster->state().myHandPoints.size(), s.claimant->state().myHandPoints.size());
    bool posterWon = game::totalOf(s.poster->state().myHandPoints) >= game::winningTotal;
    bool claimantWon = game::totalOf(s.claimant->state().myHandPoints) >= game::winningTotal;
    EXPECT_NE(posterWon, claimantWon);
    EXPECT_EQ((posterWon ? *s.poster : *s.claimant).reportedWins, std::vector<std::string>{"0"});
    EXPECT_TRUE((posterWon ? *s.claimant : *s.poster).reportedWins.empty());
    EXPECT_TRUE(logged(*s.poster, "live: move 2 taken"));
    EXPECT_TRUE(logged(*s.claimant, "live: shuffles taken"));
}

std::string pairingName(const ::testing::TestParamInfo<std::tuple<Backend, Pairing>>& p) {
    return std::string(std::get<0>(p.param) == Backend::embedded ? "Embedded" : "Couch") +
           std::get<1>(p.param).name;
}

INSTANTIATE_TEST_SUITE_P(Stores, ChangeFeed, ::testing::Values(Backend::embedded, Backend::couch),
                         backendName);

INSTANTIATE_TEST_SUITE_P(Stores, ListeningAndPolling,
                         ::testing::Combine(::testing::Values(Backend::embedded, Backend::couch),
                                            ::testing::Values(Pairing{true, "PosterListens"},
                                                              Pairing{false, "ClaimantListens"})),
                         pairingName);

}  // namespace
}  // namespace vesk::testing
