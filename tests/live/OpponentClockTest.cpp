// What a live table shows of the other side while it moves: its turn clock, counted from the
// last move this table saw, then how long nothing has come; and, in a staked game, the stake and
// the prize. With VESK_PICTURE_DIR set, the waiting table is written there as a picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "LiveStory.h"

namespace vesk::testing {
namespace {

using game::TurnPhase;

// The seconds in "Opponent's turn: 24 s".
int clockOf(TableDevice& d) {
    const std::string text = d.text("legendClock");
    const std::string head = "Opponent's turn: ";
    if (text.rfind(head, 0) != 0) return -1;
    return std::stoi(text.substr(head.size()));
}

TEST(LiveTableWords, TheOpponentsTurnShowsItsClockThenHowLongNothingHasComeAndTheStake) {
    LiveStory s;
    ASSERT_TRUE(s.setUp(Backend::embedded, false));
    s.createGame("5");
    s.openBoth();
    TableDevice& poster = *s.poster;  // deals; the claimant has the first turn
    TableDevice& claimant = *s.claimant;
    ASSERT_TRUE(s.clock.advanceUntil(
        [&] { return poster.state().turnPhase == TurnPhase::opponentsTurn; }, 60000));
    const double turnBegan = s.clock.now();
    EXPECT_EQ(poster.text("Instructions"), "Opponent's turn");  // the rules' line as it was
    EXPECT_EQ(poster.text("legendStake"), "Stake 5 \u00b7 Prize 9");

    s.clock.advance(6500);
    EXPECT_NEAR(clockOf(poster), 24, 1);
    EXPECT_EQ(poster.text("legendClockThen"), "at 0 their own device plays for them");
    s.clock.advance(10000);
    EXPECT_NEAR(clockOf(poster), 14, 1);

    // The claimant leaves its turn to its clock: it draws at 31 s and throws 31 s later, so
    // for a while after 0 nothing comes, and the table says for how long.
    ASSERT_TRUE(s.clock.advanceUntil([&] { return s.clock.now() - turnBegan >= 45000; }, 60000));
    EXPECT_EQ(clockOf(poster), 0);
    const std::string waited = poster.text("legendClockThen");
    EXPECT_TRUE(waited == "no move for 44 s" || waited == "no move for 45 s") << waited;
    if (const char* dir = std::getenv("VESK_PICTURE_DIR"))
        poster.engine().screenshot(std::string(dir) + "/live-opponents-turn.png");

    // Its move comes: the poster's own turn, with its own clock and no opponent's.
    ASSERT_TRUE(s.clock.advanceUntil([&] { return poster.state().turnPhase == TurnPhase::drawing; },
                                     60000));
    s.clock.advance(1500);
    EXPECT_EQ(poster.text("legendClock").rfind("Your turn: ", 0), 0u) << poster.text("legendClock");
    EXPECT_EQ(claimant.text("legendStake"), "Stake 5 \u00b7 Prize 9");
    // The claimant's clock for the poster began when its own throw landed, a poll ago at most.
    EXPECT_GE(clockOf(claimant), 23);
    EXPECT_LE(clockOf(claimant), 30);
}

}  // namespace
}  // namespace vesk::testing
