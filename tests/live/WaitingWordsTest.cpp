// The waiting room says where it looks for an opponent and how long it has waited, and keeps its
// way home.
#include <gtest/gtest.h>

#include "support/TableDevice.h"

namespace vesk::testing {
namespace {

TEST(WaitingRoomWords, SaysWhereItLooksAndForHowLongAndGoesHome) {
    TableDevice t;  // the embedded store, a file on this computer
    t.app().gotoScene("waitingRoom", {{"newGame", true}, {"gameType", "0"}});
    t.advance(600);
    ASSERT_EQ(t.engine().scenes().current(), "waitingRoom");
    EXPECT_EQ(t.text("waitingWhere"), "Looking for players on this computer");
    EXPECT_EQ(t.text("waitingFor"), "waiting 0:00; the home button goes back");
    t.advance(72000);
    EXPECT_EQ(t.text("waitingFor"), "waiting 1:12; the home button goes back");
    // Both lines stand under the room's message, inside the screen.
    auto* message = t.view("waitingRoomMessage");
    auto* where = t.view("waitingWhere");
    EXPECT_GE(where->y - where->height / 2, message->y + message->height / 2 - 1);
    EXPECT_LE(t.view("waitingFor")->y + t.view("waitingFor")->height / 2, 720);

    ASSERT_TRUE(t.tap("homeBtn"));
    t.advance(1500);
    EXPECT_EQ(t.engine().scenes().current(), "menu");
}

}  // namespace
}  // namespace vesk::testing
