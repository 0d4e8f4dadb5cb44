// Staked games dealt and settled by the house on the real test server with real users: the two
// devices are scripted, each writing with its own player's credential; the house runs in this
// process, so that it can be stopped dead after a given write (as a house killed there) and
// started again.
#include <map>
#include <memory>
#include <optional>

#include "GameScript.h"
#include "HouseFixture.h"
#include "account/GameMoney.h"
#include "account/Ledger.h"
#include "house/GameDesk.h"
#include "house/House.h"

namespace vesk::testing {
namespace {

using nlohmann::json;

constexpr long long kFunds = 20;
constexpr long long kStake = 5;

class GameDeskTest : public HouseFixture {
  protected:
    void SetUp() override {
        HouseFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        houseStore_ = open(house_);
        for (int i = 0; i < 2; ++i) {
            settings_[i] = openPlayer();
            stores_[i] = open(settings_[i]);
        }
    }
    void TearDown() override {
        running_.reset();
        HouseFixture::TearDown();
    }

    std::unique_ptr<store::DocumentStore> open(const store::StoreSettings& s) {
        std::string error;
        auto store = store::openDocumentStore(s, *engine_, engine_->http(), engine_->log(), &error);
        EXPECT_NE(store, nullptr) << error;
        return store;
    }

    ScriptedPlayer player(int i) {
        return {settings_[static_cast<std::size_t>(i)].apiKey,
                stores_[static_cast<std::size_t>(i)].get()};
    }
    const std::string& code(int i) const { return settings_[static_cast<std::size_t>(i)].apiKey; }

    void startHouse(house::GameDeskOptions options = {}) {
        house::HouseSettings settings;
        settings.pollMs = 200;
        settings.retry = {50, 500};
        running_ = std::make_unique<house::House>(*engine_, *houseStore_, settings);
        auto desk = std::make_unique<house::GameDesk>(std::move(options));
        desk_ = desk.get();
        running_->addDesk(std::move(desk));
        running_->start();
        ASSERT_TRUE(engine_->runUntil([&] { return running_->ready(); }, 20000));
    }
    // Killed: whatever it has on its way is never answered.
    void killHouse() {
        running_.reset();
        desk_ = nullptr;
    }

    void fund(const std::string& accountCode, long long amount) {
        bool stored = false;
        account::LedgerAccess access{*houseStore_, random_, &engine_->log()};
        account::postTransaction(
            access,
            account::Posting{amount, accountCode, account::settingsDescription(amount), "EMPTY",
                             std::nullopt},
            [&] { stored = true; });
        ASSERT_TRUE(engine_->runUntil([&] { return stored; }, 20000));
    }

    std::vector<store::StoredDocument> listed(const std::string& collection) {
        std::vector<store::StoredDocument> out;
        bool done = false;
        houseStore_->listDocuments(
            "veskDB", collection,
            [&](const std::vector<store::StoredDocument>& d) {
                out = d;
                done = true;
            },
            [&](const store::StoreFailure& f) {
                ADD_FAILURE() << collection << ": " << f.message;
                done = true;
            });
        engine_->runUntil([&] { return done; }, 20000);
        return out;
    }
    // Every posting of an account, by document id.
    std::map<std::string, long long> postings(const std::string& accountCode) {
        std::map<std::string, long long> out;
        for (const auto& d : listed(account::ledgerCollection(accountCode)))
            out[d.documentId] =
                account::amountOfInformation(d.body["information"]).value_or(-999999);
        return out;
    }
    long long balance(const std::string& accountCode) {
        long long sum = 0;
        for (const auto& [id, amount] : postings(accountCode))
            sum += amount;
        return sum;
    }

    std::unique_ptr<GameScript> newGame() {
        houseBefore_ = postings("house").size();
        auto game = std::make_unique<GameScript>(*engine_, "5", player(0), player(1), *houseStore_);
        game->open();
        return game;
    }

    // What a settled game of the two funded players leaves in the three ledgers, each posting
    // once under its id.
    void expectSettled(const GameScript& game, const std::string& winner, const char* reason) {
        ASSERT_TRUE(game.houseGame());
        const json& record = *game.houseGame();
        EXPECT_EQ(record.value("state", ""), "settled") << record;
        EXPECT_EQ(record.value("winner", ""), winner) << record;
        EXPECT_EQ(record.value("reason", ""), reason) << record;
        EXPECT_EQ(record.value("prize", 0), account::prizeOf(kStake));
        const std::string stakeId = house::GameDesk::stakePostingId(game.gameID());
        const std::string prizeId = account::prizePostingId(game.gameID());
        for (int p : {0, 1}) {
            auto ledger = postings(code(p));
            bool won = code(p) == winner;
            EXPECT_EQ(ledger.size(), won ? 3u : 2u) << code(p);
            EXPECT_EQ(ledger[stakeId], -kStake);
            if (won) {
                EXPECT_EQ(ledger[prizeId], account::prizeOf(kStake));
            }
            EXPECT_EQ(balance(code(p)), kFunds - kStake + (won ? account::prizeOf(kStake) : 0));
        }
        auto house = postings("house");
        EXPECT_EQ(house.size(), houseBefore_ + 2);
        EXPECT_EQ(house[stakeId], 2 * kStake);
        EXPECT_EQ(house[prizeId], -account::prizeOf(kStake));
    }

    common::RandomGenerator random_;
    std::unique_ptr<store::DocumentStore> houseStore_;
    std::array<store::StoreSettings, 2> settings_;
    std::array<std::unique_ptr<store::DocumentStore>, 2> stores_;
    std::unique_ptr<house::House> running_;
    house::GameDesk* desk_ = nullptr;
    std::size_t houseBefore_ = 0;
};

TEST_F(GameDeskTest, AWholeGameIsDealtReplayedAndSettledByPointsOnce) {
    fund(code(0), kFunds);
    fund(code(1), kFunds);
    startHouse();
    auto game = newGame();
    // The loser's device names itself the winner in the game document: the replay decides.
    game->claimWin = true;
    ASSERT_TRUE(game->runUntil([&] { return game->finished(); }, 120000))
        << "moves written: " << game->movesWritten();
    ASSERT_TRUE(game->over()) << "the house settled before the last move";
    const json& record = *game->houseGame();
    int winner = game->referee().winner();
    expectSettled(*game, code(winner), "points");
    EXPECT_EQ(record.value("posterCode", ""), code(0));
    EXPECT_EQ(record.value("claimantCode", ""), code(1));
    for (int p : {0, 1})
        EXPECT_EQ(record["points"].value(code(p), -1), game->referee().total(p)) << record;
    EXPECT_GE(game->referee().total(winner), 100);
    // Every hand the devices dealt came from the house, one document a hand.
    auto shuffles = listed(house::kHouseShuffles);
    EXPECT_EQ(static_cast<int>(shuffles.size()), game->deals());
    EXPECT_EQ(desk_->open(), 0u);
}

TEST_F(GameDeskTest, AStakeTheBalanceDoesNotCoverRefusesTheGameAndMovesNothing) {
    struct Case {
        long long posterFunds, claimantFunds;
        int shortOne;
    };
    startHouse();
    for (const Case& c : {Case{3, kFunds, 0}, Case{kFunds, 4, 1}}) {
        // Fresh players for each case: their ledgers hold the funding alone.
        for (int i = 0; i < 2; ++i) {
            settings_[static_cast<std::size_t>(i)] = openPlayer();
            stores_[static_cast<std::size_t>(i)] = open(settings_[static_cast<std::size_t>(i)]);
        }
        fund(code(0), c.posterFunds);
        fund(code(1), c.claimantFunds);
        auto game = newGame();
        ASSERT_TRUE(game->runUntil([&] { return game->finished(); }, 30000));
        EXPECT_EQ(game->state(), "refused");
        EXPECT_NE(game->houseGame()->value("why", "").find(code(c.shortOne)), std::string::npos)
            << *game->houseGame();
        EXPECT_EQ(balance(code(0)), c.posterFunds);
        EXPECT_EQ(balance(code(1)), c.claimantFunds);
        EXPECT_EQ(postings(code(0)).size(), 1u);
        EXPECT_EQ(postings(code(1)).size(), 1u);
        EXPECT_TRUE(postings("house").empty());
    }
    EXPECT_TRUE(listed(house::kHouseShuffles).empty()) << "no deal for a refused game";
}

// A forgery ends the game with the prize to the other player, whatever the score.
TEST_F(GameDeskTest, AForgedMoveOrDealGivesThePrizeToTheOtherPlayer) {
    struct Case {
        const char* what;
        int atMove;
        // Changes the move; gives who forged it.
        std::function<int(ScriptedMove&)> forge;
        bool deal = false;
    };
    auto notInHand = [](ScriptedMove& m) {
        // A card drawn from neither pile's top.
        int drawn = m.body["drawnCard"].get<int>(), card = 1;
        while (card == drawn || card == m.discardTop)
            ++card;
        m.body["drawnCard"] = card;
        return m.writer;
    };
    // The very move the player on turn would make, written by the other one.
    auto notOnTurn = [this](ScriptedMove& m) {
        m.writer = 1 - m.writer;
        m.body["accountCode"] = code(m.writer);
        m.body["opponentCode"] = code(1 - m.writer);
        return m.writer;
    };
    fund(code(0), 4 * kFunds);
    fund(code(1), 4 * kFunds);
    startHouse();
    int played = 0;
    for (const Case& c : {Case{"a move the rules refuse", 3, notInHand},
                          Case{"a move by the player not on turn", 4, notOnTurn},
                          Case{"a deal from the dealer's own lists", 0, {}, true}}) {
        auto game = newGame();
        std::optional<int> forger;
        game->forgeDeal = c.deal;
        game->forge = [&](ScriptedMove& m) {
            if (m.index != c.atMove) return false;
            forger = c.forge(m);
            return true;
        };
        ASSERT_TRUE(game->runUntil([&] { return game->finished(); }, 60000)) << c.what;
        int cheat = c.deal ? 0 : forger.value_or(-1);  // the poster deals the first hand
        ASSERT_GE(cheat, 0) << c.what;
        EXPECT_EQ(game->state(), "settled") << c.what;
        EXPECT_EQ(game->houseGame()->value("reason", ""), "forged") << c.what;
        EXPECT_EQ(game->houseGame()->value("winner", ""), code(1 - cheat)) << c.what;
        ++played;
    }
    // (A wrong dealer flag the server's rules refuse already: its counter's parity.)
    // Three games, each with both stakes and one prize.
    EXPECT_EQ(balance("house"), played * (2 * kStake - account::prizeOf(kStake)));
}

TEST_F(GameDeskTest, APlayerWhoStopsMovingLosesByTheHousesClockNotBefore) {
    struct Case {
        const char* what;
        int stopAt;                  // moves written before the devices stop
        double notYetMs, decidedMs;  // the house's clock: still waiting, and decided
    };
    fund(code(0), 4 * kFunds);
    fund(code(1), 4 * kFunds);
    startHouse();
    // The waits for the server's answers move the virtual clock on too: "not yet" keeps a margin.
    for (const Case& c : {Case{"mid-hand", 5, 80000, 96000},
                          Case{"the first move after the deal", 0, 95000, 111000}}) {
        auto game = newGame();
        game->stopBefore = [&](int index) { return index == c.stopAt; };
        ASSERT_TRUE(game->runUntil([&] { return game->stopped(); }, 30000)) << c.what;
        // The house has seen the last move (or the deal) before its clock is looked at.
        engine_->runUntil([] { return false; }, 300);
        const int late = game->referee().onTurn();
        engine_->advance(c.notYetMs);
        game->runUntil([] { return false; }, 200);
        EXPECT_EQ(game->state(), "staked") << c.what;
        engine_->advance(c.decidedMs - c.notYetMs);
        ASSERT_TRUE(game->runUntil([&] { return game->finished(); }, 20000)) << c.what;
        EXPECT_EQ(game->houseGame()->value("reason", ""), "timeout") << c.what;
        EXPECT_EQ(game->houseGame()->value("winner", ""), code(1 - late)) << c.what;
    }

    // Killed once its clock has decided, before the prize: the late move that comes meanwhile
    // does not reopen the game, and the prize goes where the clock put it, once.
    killHouse();
    house::GameDeskOptions options;
    options.stopAfter = "decided";
    startHouse(options);
    auto game = newGame();
    game->stopBefore = [](int index) { return index == 3; };
    ASSERT_TRUE(game->runUntil([&] { return game->stopped(); }, 30000));
    engine_->runUntil([] { return false; }, 300);
    const int late = game->referee().onTurn();
    engine_->advance(96000);
    ASSERT_TRUE(game->runUntil([&] { return desk_->stoppedStill(); }, 20000));
    game->resume();
    ASSERT_TRUE(game->runUntil([&] { return game->movesWritten() >= 6; }, 30000));
    killHouse();
    startHouse();
    ASSERT_TRUE(game->runUntil([&] { return game->finished(); }, 30000));
    EXPECT_EQ(game->houseGame()->value("reason", ""), "timeout");
    EXPECT_EQ(game->houseGame()->value("winner", ""), code(1 - late));
    EXPECT_EQ(postings(code(1 - late)).count(account::prizePostingId(game->gameID())), 1u);
    EXPECT_EQ(postings(code(late)).count(account::prizePostingId(game->gameID())), 0u);
}

// Killed after each of its writes and started again: every game is finished once, with its
// stakes and its prize once.
TEST_F(GameDeskTest, AHouseKilledAtEveryStepAndStartedAgainMovesTheMoneyOnce) {
    for (const char* step : {"staking", "stakes", "shuffles", "prize", "mid-game"}) {
        SCOPED_TRACE(step);
        for (int i = 0; i < 2; ++i) {
            settings_[static_cast<std::size_t>(i)] = openPlayer();
            stores_[static_cast<std::size_t>(i)] = open(settings_[static_cast<std::size_t>(i)]);
        }
        fund(code(0), kFunds);
        fund(code(1), kFunds);
        bool midGame = std::string(step) == "mid-game";
        house::GameDeskOptions options;
        if (!midGame) options.stopAfter = step;
        startHouse(options);
        auto game = newGame();
        if (midGame) {
            ASSERT_TRUE(game->runUntil([&] { return game->movesWritten() >= 6; }, 60000));
            killHouse();
        } else {
            ASSERT_TRUE(game->runUntil([&] { return desk_->stoppedStill(); }, 120000));
        }
        // The devices play on as far as they can while the house is away.
        game->runUntil([] { return false; }, 500);
        killHouse();
        engine_->log().clear();
        startHouse();
        EXPECT_TRUE(engine_->log().contains("1 games taken up")) << "the game is taken up";
        ASSERT_TRUE(game->runUntil([&] { return game->finished(); }, 120000));
        ASSERT_TRUE(game->over());
        expectSettled(*game, code(game->referee().winner()), "points");
        killHouse();
    }
}

TEST_F(GameDeskTest, TwoGamesOfTheSamePlayersAreSettledAtOnce) {
    fund(code(0), 2 * kFunds);
    fund(code(1), 2 * kFunds);
    startHouse();
    auto first = newGame();
    auto second = newGame();
    ASSERT_TRUE(engine_->runUntil(
        [&] {
            first->pump();
            second->pump();
            return first->finished() && second->finished();
        },
        180000));
    long long expected[2] = {2 * kFunds - 2 * kStake, 2 * kFunds - 2 * kStake};
    for (const GameScript* g : {first.get(), second.get()}) {
        ASSERT_TRUE(g->over());
        EXPECT_EQ(g->state(), "settled");
        expected[g->referee().winner()] += account::prizeOf(kStake);
    }
    EXPECT_EQ(balance(code(0)), expected[0]);
    EXPECT_EQ(balance(code(1)), expected[1]);
    EXPECT_EQ(balance("house"), 2 * (2 * kStake - account::prizeOf(kStake)));
}

}  // namespace
}  // namespace vesk::testing
