// The simulator keeps its own fast copy of a hand's rules; here it plays the same seeded games
// as the hand flow with both seats on autoplay, and every hand has to end the same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "game/CardText.h"
#include "game/Simulator.h"
#include "support/StandInTable.h"

namespace vesk::game {
namespace {

using testing::StandInTable;

// One hand as it ended, before the showdown.
struct EndedHand {
    int dealer = 0;
    HandEnd end = HandEnd::voidHand;
    bool knockerIsMe = false;
    std::vector<CardNumber> myCards, opponentCards;  // sorted
    std::vector<CardNumber> stockPile, discardPile;
    bool operator==(const EndedHand&) const = default;
};

std::string describe(const EndedHand& h) {
    std::ostringstream out;
    out << "dealer " << h.dealer << ", end " << static_cast<int>(h.end) << ", knocker "
        << (h.knockerIsMe ? "me" : "opponent") << "\n  mine " << cardsText(h.myCards)
        << "\n  theirs " << cardsText(h.opponentCards) << "\n  stock " << cardsText(h.stockPile)
        << "\n  discard " << cardsText(h.discardPile);
    return out.str();
}

struct PlayedGame {
    std::vector<EndedHand> hands;
    std::vector<int> myHandPoints, opponentHandPoints;
    bool localPlayerWon = false;
};

std::vector<CardNumber> sorted(std::vector<CardNumber> c) {
    std::sort(c.begin(), c.end());
    return c;
}

std::vector<PlayedGame> bySimulator(std::uint32_t seed, int games) {
    GameSimulator simulator(seed);
    std::vector<PlayedGame> played(static_cast<std::size_t>(games));
    for (PlayedGame& game : played) {
        GameResult result = simulator.playGame([&](const HandRecord& h) {
            bool scored = h.end != HandEnd::voidHand;
            game.hands.push_back({h.deal.dealer, h.end, scored && h.knockerIsMe, sorted(h.myCards),
                                  sorted(h.opponentCards), h.stockPile, h.discardPile});
        });
        EXPECT_TRUE(result.finished);
        game.myHandPoints = result.myHandPoints;
        game.opponentHandPoints = result.opponentHandPoints;
        game.localPlayerWon = result.localPlayerWon;
    }
    return played;
}

// The hand flow deals from one generator across the games and from the simulator's seed for
// every deal, as the simulator does.
std::vector<PlayedGame> byHandFlow(std::uint32_t seed, int games, int stepsPerMove) {
    common::RandomGenerator random(seed);
    std::uint64_t deals = 0;
    DealHooks hooks{[&] { return simulatedDealSeed(seed, deals++); }, {}};
    std::vector<PlayedGame> played(static_cast<std::size_t>(games));
    for (PlayedGame& game : played) {
        StandInTable t(random, hooks, stepsPerMove);
        int knocksSeen = 0;
        // The instruction line is cleared when a hand ends, by a void throw or a knock card on
        // the pile, before anything of the showdown or the next deal.
        t.view.onText = [&](const std::string& id, const std::string& text) {
            if (id != "Instructions" || !text.empty()) return;
            const TableState& s = t.state;
            bool knocked = t.view.knocks() > knocksSeen;
            knocksSeen = t.view.knocks();
            HandEnd end = !knocked      ? HandEnd::voidHand
                          : s.goingVesk ? HandEnd::goingVesk
                                        : HandEnd::knock;
            game.hands.push_back({s.dealer, end, knocked && s.knocker == Side::me,
                                  sorted(s.myCards), sorted(s.opponentCards), s.stockPile,
                                  s.discardPile});
        };
        t.flow.setAutoplay(true);
        t.startGame();
        t.run(10'000'000);
        EXPECT_TRUE(t.flow.gameIsOver());
        game.myHandPoints = t.state.myHandPoints;
        game.opponentHandPoints = t.state.opponentHandPoints;
        game.localPlayerWon = t.state.localPlayerWon;
    }
    return played;
}

void expectSameGames(const std::vector<PlayedGame>& flow, const std::vector<PlayedGame>& sim) {
    ASSERT_EQ(flow.size(), sim.size());
    for (std::size_t g = 0; g < sim.size(); ++g) {
        SCOPED_TRACE("game " + std::to_string(g));
        for (std::size_t h = 0; h < std::min(flow[g].hands.size(), sim[g].hands.size()); ++h) {
            if (!(flow[g].hands[h] == sim[g].hands[h])) {
                FAIL() << "hand " << h << "\nflow: " << describe(flow[g].hands[h])
                       << "\nsimulator: " << describe(sim[g].hands[h]);
            }
        }
        ASSERT_EQ(flow[g].hands.size(), sim[g].hands.size());
        ASSERT_EQ(flow[g].myHandPoints, sim[g].myHandPoints);
        ASSERT_EQ(flow[g].opponentHandPoints, sim[g].opponentHandPoints);
        ASSERT_EQ(flow[g].localPlayerWon, sim[g].localPlayerWon);
    }
}

struct SeededRun {
    std::uint32_t seed;
    int games;
    int stepsPerMove;
};

class SimulatorAgreement : public ::testing::TestWithParam<SeededRun> {};

// Moves that end at once and moves that end a step later change when things happen, never
// which cards are played.
TEST_P(SimulatorAgreement, TheHandFlowOnAutoplayPlaysTheSimulatorsGames) {
    const SeededRun c = GetParam();
    std::vector<PlayedGame> sim = bySimulator(c.seed, c.games);
    std::vector<PlayedGame> flow = byHandFlow(c.seed, c.games, c.stepsPerMove);
    expectSameGames(flow, sim);
    // Every kind of end came up, for both sides.
    int voids = 0, vesk = 0, myKnocks = 0, theirKnocks = 0, myWins = 0;
    for (const PlayedGame& game : sim) {
        myWins += game.localPlayerWon;
        for (const EndedHand& h : game.hands) {
            voids += h.end == HandEnd::voidHand;
            vesk += h.end == HandEnd::goingVesk;
            myKnocks += h.end == HandEnd::knock && h.knockerIsMe;
            theirKnocks += h.end == HandEnd::knock && !h.knockerIsMe;
        }
    }
    EXPECT_GT(voids, 0);
    EXPECT_GT(vesk, 0);
    EXPECT_GT(myKnocks, 0);
    EXPECT_GT(theirKnocks, 0);
    EXPECT_GT(myWins, 0);
    EXPECT_LT(myWins, c.games);
}

// Split so that the runs share the cores.
INSTANTIATE_TEST_SUITE_P(SeededGames, SimulatorAgreement,
                         ::testing::Values(SeededRun{2026, 1000, 0}, SeededRun{4711, 1000, 0},
                                           SeededRun{77, 500, 1}));

}  // namespace
}  // namespace vesk::game
