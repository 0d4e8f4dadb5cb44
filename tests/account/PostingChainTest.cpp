// Chains of postings through a store that fails, loses answers or is left mid-chain: every chain
// ends with every posting stored exactly once, on both stores.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>

#include "account/GameMoney.h"
#include "account/Ledger.h"
#include "account/PostingQueue.h"
#include "engine/Engine.h"
#include "store/CouchServer.h"
#include "store/StoreFactory.h"
#include "store/couch/CouchStore.h"
#include "store/sqlite/SqliteStore.h"
#include "support/TempDir.h"

namespace vesk::account {
namespace {

using nlohmann::json;
using testing::CouchServer;

enum class Backend { Sqlite, Couch };

// GoogleTest finds this by the argument's namespace and prints the name in failures instead of the
// raw bytes. The attribute keeps compilers quiet where they see no caller.
[[maybe_unused]] void PrintTo(Backend b, std::ostream* os) {
    *os << (b == Backend::Sqlite ? "Sqlite" : "Couch");
}

// Becomes the suffix of each test's name, where GoogleTest accepts no spaces or punctuation.
std::string backendName(const ::testing::TestParamInfo<Backend>& info) {
    return info.param == Backend::Sqlite ? "Sqlite" : "Couch";
}

// The two players of a stake chain. The house's posting stands between theirs in the chain.
const std::string kClaimant = "123456789012";
const std::string kPoster = "987654321098";

// What the store in front of the real one does with one insert under a chosen id.
enum class Fault {
    None,
    Refuse,      // never reaches the store; fails as an unreachable store does
    LoseAnswer,  // is stored, but the answer is lost on the way back
};

// The real store behind a device whose connection misbehaves, insert by insert.
class FlakyStore final : public store::DocumentStore {
  public:
    // Holds both by reference and owns neither, so the real store and the engine must outlive it.
    FlakyStore(store::DocumentStore& real, engine::Engine& engine) : real_(real), engine_(engine) {}

    // Decides the n-th insert (1-based) of everything sent through here.
    std::function<Fault(int attempt, const std::string& collection)> rule;
    // The virtual time and collection of every insert sent.
    std::vector<std::pair<double, std::string>> attempts;

    std::string newDocumentId(const std::string& collection) override {
        return real_.newDocumentId(collection);
    }
    void insertDocumentWithId(const std::string& database, const std::string& collection,
                              const std::string& documentId, const json& body,
                              std::function<void(const store::StoredDocument&)> onSuccess,
                              store::FailureCallback onFailure) override {
        // Recorded before the rule is asked, so the size of the list is the number of the current
        // insert, counted from 1. Refused inserts count too.
        attempts.emplace_back(engine_.now(), collection);
        Fault fault = rule ? rule(static_cast<int>(attempts.size()), collection) : Fault::None;
        // Both faults report this same failure, so the queue cannot tell a posting that was never
        // stored from one that was. It has to send it again either way and rely on the id to keep
        // it single.
        store::StoreFailure lost{"no answer from the store", 1, 0, "timed out"};
        if (fault == Fault::Refuse) {
            // Posted to the engine and not called directly, so the failure arrives after this call
            // has returned, as an answer from a real connection would.
            engine_.post([onFailure, lost] { onFailure(lost); });
            return;
        }
        if (fault == Fault::LoseAnswer) {
            // The insert really happens; only its outcome is replaced. A real failure is also
            // turned into the lost answer, so nothing about the store leaks through.
            real_.insertDocumentWithId(
                database, collection, documentId, body,
                [onFailure, lost](const store::StoredDocument&) { onFailure(lost); },
                [onFailure, lost](const store::StoreFailure&) { onFailure(lost); });
            return;
        }
        real_.insertDocumentWithId(database, collection, documentId, body, std::move(onSuccess),
                                   std::move(onFailure));
    }
    // Passes straight on, neither counted nor subject to the rule: `attempts` and `rule` see only
    // inserts that come with a chosen id.
    void insertDocument(const std::string& database, const std::string& collection,
                        const json& body, std::function<void(const store::StoredDocument&)> ok,
                        store::FailureCallback failed) override {
        real_.insertDocument(database, collection, body, std::move(ok), std::move(failed));
    }
    void listDocuments(const std::string& database, const std::string& collection,
                       std::function<void(const std::vector<store::StoredDocument>&)> ok,
                       store::FailureCallback failed) override {
        real_.listDocuments(database, collection, std::move(ok), std::move(failed));
    }
    void fetchDocument(const std::string& database, const std::string& collection,
                       const std::string& id, std::function<void(const store::StoredDocument&)> ok,
                       store::FailureCallback failed) override {
        real_.fetchDocument(database, collection, id, std::move(ok), std::move(failed));
    }
    void mergeKeys(const std::string& database, const std::string& collection,
                   const std::string& id, const json& keys, std::function<void()> ok,
                   store::FailureCallback failed) override {
        real_.mergeKeys(database, collection, id, keys, std::move(ok), std::move(failed));
    }
    void removeDocument(const std::string& database, const std::string& collection,
                        const std::string& id, std::function<void()> ok,
                        store::FailureCallback failed) override {
        real_.removeDocument(database, collection, id, std::move(ok), std::move(failed));
    }

  private:
    store::DocumentStore& real_;
    engine::Engine& engine_;
};

// Each test runs a PostingQueue over the flaky store and then checks the ledgers in the real one.
// The queue's file lives in dir_, so replacing the queue with startGame() acts as a restart with
// the engine and store left running.
class PostingChainTest : public ::testing::TestWithParam<Backend> {
  protected:
    void SetUp() override {
        engine::EngineConfig config;
        config.documentsDirectory = dir_.path();
        engine_ = std::make_unique<engine::Engine>(config);
        std::string error;
        if (GetParam() == Backend::Sqlite) {
            // The database file sits in the test's own folder, so every test starts with empty
            // ledgers and database_ can keep its default name.
            store_ = store::makeSqliteStore((dir_ / "store.sqlite").string(), *engine_, &error);
        } else {
            auto& server = CouchServer::shared();
            if (!server.available()) {
                if (CouchServer::requiredHere()) {
                    FAIL() << "CI needs the CouchDB-protocol server: " << server.problem();
                }
                GTEST_SKIP() << "no CouchDB-protocol server here: " << server.problem();
            }
            store_ = store::makeCouchStore(
                store::StoreSettings{server.address(), server.key(), server.secret()},
                engine_->http(), *engine_, engine_->log(), &error);
            // The Couch server is shared by the tests, so each one needs a database of its own:
            // the line of the running test tells tests apart, and the counter tells apart repeated
            // runs within this process.
            const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
            database_ = std::string("veskDB-chain-") + std::to_string(info->line()) + "-" +
                        std::to_string(counter_++);
        }
        ASSERT_NE(store_, nullptr) << error;
        flaky_ = std::make_unique<FlakyStore>(*store_, *engine_);
        startGame();
    }
    void TearDown() override {
        // Users go before what they use: the queue sends through flaky_, which refers to store_
        // and the engine.
        queue_.reset();
        flaky_.reset();
        store_.reset();
        engine_.reset();
    }

    // A start of the game: a new queue over the same documents directory, finishing what the
    // last one left.
    void startGame() {
        // The new queue is built before the assignment destroys the old one. resume() is called
        // only afterwards, so two queues never send the same unfinished chain side by side.
        queue_ = std::make_unique<PostingQueue>(*flaky_, engine_->timers(), engine_->files(),
                                                &engine_->log());
        queue_->resume();
    }

    // Made anew for each use, because it carries the raw pointer of the current queue. One kept
    // across startGame() would point to a destroyed queue.
    LedgerAccess access() {
        return LedgerAccess{*flaky_, random_, &engine_->log(), database_, queue_.get()};
    }

    // The claimant's stake, the house's receipt of both stakes, then the poster's stake. For 15
    // that is -15, +30, -15, which adds up to zero.
    std::vector<Posting> stakeChain(std::int64_t stake) {
        const std::string game = "game-" + std::to_string(stake) + ":g1";
        return {gamePosting(-stake, kClaimant, game), gamePosting(2 * stake, kHouseAccount, game),
                gamePosting(-stake, kPoster, game)};
    }

    std::vector<store::StoredDocument> ledgerOf(const std::string& account) {
        std::vector<store::StoredDocument> docs;
        bool done = false;
        // Asks the real store and not the flaky one, so looking at a ledger is untouched by the
        // faults of the test. A listing that fails gives back an empty list.
        store_->listDocuments(
            database_, ledgerCollection(account),
            [&](const std::vector<store::StoredDocument>& d) { docs = d, done = true; },
            [&](const store::StoreFailure&) { done = true; });
        EXPECT_TRUE(engine_->runUntil([&] { return done; }, 20000));
        return docs;
    }

    // Each account's ledger holds exactly one document, worth `amount`.
    void expectStoredOnce(const std::vector<std::pair<std::string, std::int64_t>>& expected) {
        for (const auto& [account, amount] : expected) {
            auto docs = ledgerOf(account);
            // Checked before the sum, since the sum alone could hide a surplus document. The
            // ASSERT leaves only this helper.
            ASSERT_EQ(docs.size(), 1u) << account;
            EXPECT_EQ(sumOfLedger(docs), amount) << account;
        }
    }

    bool runUntil(const std::function<bool()>& done) { return engine_->runUntil(done, 30000); }

    testing::TempDir dir_;
    std::unique_ptr<engine::Engine> engine_;
    std::unique_ptr<store::DocumentStore> store_;
    std::unique_ptr<FlakyStore> flaky_;
    std::unique_ptr<PostingQueue> queue_;
    common::RandomGenerator random_;
    std::string database_ = kLedgerDatabase;
    // Static, because GoogleTest builds a new fixture object for each test and a plain member
    // would start at 0 every time.
    static inline int counter_ = 0;
};

TEST_P(PostingChainTest, AStakeChainWhoseSecondPostingFailsIsFinishedOnceItIsStored) {
    // The house's posting is refused three times, then goes through.
    flaky_->rule = [](int attempt, const std::string&) {
        // Insert 1 is the claimant's stake. Inserts 2, 3 and 4 are the house's posting refused, 5
        // is the same posting getting through, and 6 is the poster's stake.
        return attempt >= 2 && attempt <= 4 ? Fault::Refuse : Fault::None;
    };
    int done = 0;
    int dropped = 0;
    postInSequence(
        access(), stakeChain(15), [&] { ++done; }, [&](const std::string&) { ++dropped; });
    // Stops once the fourth insert has been sent, in the middle of the chain, to see that neither
    // the completion nor the third posting has run ahead.
    ASSERT_TRUE(runUntil([&] { return flaky_->attempts.size() >= 4; }));
    EXPECT_EQ(done, 0);
    EXPECT_TRUE(ledgerOf(kPoster).empty()) << "the poster's stake waits for the house's";
    ASSERT_TRUE(runUntil([&] { return done > 0; }));
    // Runs on a little after the completion, so that a second call of it would be caught by the
    // count below.
    engine_->advance(100);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(dropped, 0);
    expectStoredOnce({{kClaimant, -15}, {kHouseAccount, 30}, {kPoster, -15}});
    // Sent again with growing pauses, not in a storm: at least 0.5 s, 1 s, 2 s.
    const auto& at = flaky_->attempts;
    // One insert for the claimant, four for the house and one for the poster. A seventh would mean
    // that a posting already stored was sent again.
    ASSERT_EQ(at.size(), 6u);
    // Indexes count from 0, so 1 to 4 are inserts 2 to 5, all of them tries of the house's
    // posting.
    for (std::size_t i = 1; i <= 4; ++i)
        EXPECT_EQ(at[i].second, ledgerCollection(kHouseAccount));
    // The 20 ms are slack for the timers: the three pauses must reach at least 480, 980 and 1980
    // ms.
    EXPECT_GE(at[2].first - at[1].first, 500 - 20);
    EXPECT_GE(at[3].first - at[2].first, 1000 - 20);
    EXPECT_GE(at[4].first - at[3].first, 2000 - 20);
    EXPECT_EQ(queue_->unfinishedChains(), 0u);
    EXPECT_FALSE(engine_->files().exists(PostingQueue::kFileName)) << "nothing left to finish";
}

TEST_P(PostingChainTest, APostingStoredWhoseAnswerIsLostIsStoredOnce) {
    // The first and the third insert reach the store but their answers never come back.
    flaky_->rule = [](int attempt, const std::string&) {
        return attempt == 1 || attempt == 3 ? Fault::LoseAnswer : Fault::None;
    };
    int done = 0;
    postInSequence(access(), stakeChain(45), [&] { ++done; });
    bool funded = false;
    // A second, independent posting into the claimant's ledger while the chain is still under way,
    // so each must complete by its own callback and neither may be taken for a repeat of the
    // other.
    postTransaction(access(), Posting{50, kClaimant, "account funds", "EMPTY", std::nullopt},
                    [&] { funded = true; });
    ASSERT_TRUE(runUntil([&] { return done > 0 && funded; }));
    engine_->advance(100);
    EXPECT_EQ(done, 1);
    auto claimant = ledgerOf(kClaimant);
    // The stake and the funding, one document each. A lost answer that led to a second document
    // would make it three, whatever the sum says.
    EXPECT_EQ(claimant.size(), 2u);
    EXPECT_EQ(sumOfLedger(claimant), 50 - 45);
    expectStoredOnce({{kHouseAccount, 90}, {kPoster, -45}});
}

TEST_P(PostingChainTest, AGamesPrizeIsStoredOnceHoweverOftenItIsPaid) {
    // Paid twice on this device, and once more after a restart: its ids are the game's, so the
    // later chains find them taken, end there and leave nothing to send again.
    payPrize(access(), 5, kPoster, "game-5:g1");
    // Starts while the first payment of the same prize may still be under way, so two chains with
    // equal ids compete for the same documents.
    payPrize(access(), 5, kPoster, "game-5:g1");
    ASSERT_TRUE(runUntil([&] { return queue_->unfinishedChains() == 0; }));
    startGame();
    payPrize(access(), 5, kPoster, "game-5:g1");
    ASSERT_TRUE(runUntil([&] { return queue_->unfinishedChains() == 0; }));
    // Two minutes of engine time, so a retry left behind by one of the three payments would have
    // come up before the ledgers are read.
    engine_->advance(120000);
    // A stake of 5 pays a prize of 9. It is taken from the house, so the two ledgers mirror each
    // other.
    expectStoredOnce({{kPoster, 9}, {kHouseAccount, -9}});
    // The document's id depends on the game alone. That is what makes a payment after a restart
    // land on the same document.
    EXPECT_EQ(ledgerOf(kPoster)[0].documentId, prizePostingId("game-5:g1"));
    EXPECT_EQ(queue_->unfinishedChains(), 0u);
}

TEST_P(PostingChainTest, AStakeIsStoredOnlyWhileTheGamesPostingsInTheLedgerAddUpToIt) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::int64_t>> postings;  // game, amount
        bool stored;
    };
    const std::string game = "game-5:g1", other = "game-5:g2";
    // Only postings of the asked game count. Taken and given back is -5 + 5 = 0 and so not a
    // stake, while the prize of 9 leaves the game's -5 untouched although the whole ledger then
    // adds up to 4.
    const Case cases[] = {
        {"nothing posted", {}, false},
        {"the stake", {{game, -5}}, true},
        {"taken and given back", {{game, -5}, {game, 5}}, false},
        {"another game's stake", {{other, -5}}, false},
        {"the stake and the game's prize", {{game, -5}, {"prize", 9}}, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new twelve-digit account for each case, from 300000000000 upwards, so no case sees the
        // postings of another.
        const std::string player = std::to_string(300000000000LL + n++);
        for (const auto& [g, amount] : c.postings) {
            bool done = false;
            // The word marks a prize and is not a game id. The prize is paid for `game` at stake
            // 5, so the 9 in the table is only there for the reader.
            if (g == "prize") {
                payPrize(access(), 5, player, game);
                // payPrize is given no callback here, so an empty queue is the sign that it is
                // through.
                ASSERT_TRUE(runUntil([&] { return queue_->unfinishedChains() == 0; }));
                continue;
            }
            postTransaction(access(), gamePosting(amount, player, g), [&] { done = true; });
            ASSERT_TRUE(runUntil([&] { return done; }));
        }
        std::optional<bool> stored;
        stakeStored(access(), 5, game, player, [&](bool s, const std::string&) { stored = s; });
        ASSERT_TRUE(runUntil([&] { return stored.has_value(); }));
        EXPECT_EQ(*stored, c.stored);
    }
}

TEST_P(PostingChainTest, AGameClosedMidChainFinishesTheChainAtTheNextStart) {
    // The house's posting is stored but its answer lost; then the store is out of reach.
    flaky_->rule = [](int attempt, const std::string&) {
        // Insert 1 goes through. Insert 2 is stored without the queue learning of it, and
        // everything from insert 3 on is refused.
        return attempt == 2 ? Fault::LoseAnswer : attempt > 2 ? Fault::Refuse : Fault::None;
    };
    bool done = false;
    postInSequence(access(), stakeChain(100), [&] { done = true; });
    // The third insert shows that the queue is already repeating the house's posting, so the game
    // is closed with a stored posting it still takes for missing.
    ASSERT_TRUE(runUntil([&] { return flaky_->attempts.size() >= 3; }));
    queue_.reset();  // the game is closed
    EXPECT_TRUE(engine_->files().exists(PostingQueue::kFileName));
    EXPECT_FALSE(done);

    // An empty rule lets every insert through from here on.
    flaky_->rule = nullptr;
    startGame();
    ASSERT_TRUE(runUntil([&] { return queue_->unfinishedChains() == 0; }));
    engine_->advance(100);
    // The file keeps the postings but cannot keep a callback, so a chain resumed after a restart
    // finishes without telling anyone.
    EXPECT_FALSE(done) << "the flow that waited is gone with the closed game";
    // The house's 200 was sent in both runs of the game. It stays one document only if the resumed
    // chain uses the id from the file and not a new one.
    expectStoredOnce({{kClaimant, -100}, {kHouseAccount, 200}, {kPoster, -100}});
    EXPECT_FALSE(engine_->files().exists(PostingQueue::kFileName));
    // A third start has nothing to send.
    std::size_t sent = flaky_->attempts.size();
    // Compares the number of inserts and not the ledgers, since a needless repeat under a known id
    // would leave the ledgers unchanged.
    startGame();
    engine_->advance(2000);
    EXPECT_EQ(flaky_->attempts.size(), sent);
}

TEST_P(PostingChainTest, PostingsThatCanNeverBeMadeAreRefusedAtOnce) {
    std::vector<std::string> reasons;
    auto dropped = [&](const std::string& r) { reasons.push_back(r); };
    bool followed = false;
    // The account has five digits where a player's has twelve.
    postTransaction(
        access(), gamePosting(-5, "12345", "g"), [&] { followed = true; }, dropped);
    // The first posting is the one refused, and the chain goes with it: the valid stake of kPoster
    // must not be sent on its own.
    postInSequence(
        access(), {gamePosting(2000000, kClaimant, "g"), gamePosting(-5, kPoster, "g")},
        [&] { followed = true; }, dropped);
    // Counted before the engine runs again, so both refusals must have been reported before the
    // calls returned.
    EXPECT_EQ(reasons.size(), 2u) << "inside the calls";
    engine_->advance(3000);
    EXPECT_FALSE(followed);
    // A refused posting leaves no trace: nothing sent, and nothing in the file that a later start
    // could pick up.
    EXPECT_TRUE(flaky_->attempts.empty());
    EXPECT_FALSE(engine_->files().exists(PostingQueue::kFileName));
}

INSTANTIATE_TEST_SUITE_P(Stores, PostingChainTest,
                         ::testing::Values(Backend::Sqlite, Backend::Couch), backendName);

// The file of unfinished chains, damaged in the ways a disk or a person can damage it: start-up
// never crashes, the file is kept aside, and only chains that read whole are sent.
TEST(PostingQueueFile, ADamagedFileIsKeptAsideAndOnlyWholeChainsAreSent) {
    testing::TempDir dir;
    engine::EngineConfig config;
    config.documentsDirectory = dir.path();
    engine::Engine engine(config);
    std::string error;
    auto store = store::makeSqliteStore((dir / "store.sqlite").string(), engine, &error);
    ASSERT_NE(store, nullptr) << error;
    common::RandomGenerator random;

    // A real chain's file, made by a queue whose store never answers.
    FlakyStore unreachable(*store, engine);
    // Refuses every insert, so the chain made next stays unfinished and its file remains.
    unreachable.rule = [](int, const std::string&) { return Fault::Refuse; };
    {
        // The queue's life ends with this block, before the engine has run. The file read
        // afterwards must therefore have been written during the call of postTransaction.
        PostingQueue queue(unreachable, engine.timers(), engine.files(), nullptr);
        postTransaction(LedgerAccess{unreachable, random, nullptr, kLedgerDatabase, &queue},
                        Posting{10, kClaimant, "account funds", "EMPTY", std::nullopt}, {});
    }
    json good = json::parse(*engine.files().read(PostingQueue::kFileName));
    json goodChain = good["chains"][0];
    // Each of the following entries is a copy of the valid chain with one thing wrong, so a
    // rejection can only be due to that one thing. Here the amount says 1000 while the body still
    // stands for 10.
    json otherAmount = goodChain;
    otherAmount["postings"][0]["amount"] = 1000;
    json badAccount = goodChain;
    badAccount["postings"][0]["account"] = "../house";
    json noBody = goodChain;
    noBody["postings"][0].erase("body");
    // A plain document may not write a ledger: that would post an amount nobody checked.
    json intoLedger = {{"database", kLedgerDatabase},
                       {"postings",
                        {{{"collection", ledgerCollection(kClaimant)},
                          {"id", "planted"},
                          {"body", goodChain["postings"][0]["body"]}}}}};
    // Shaped for the file's other list, \"unknown\", whose entries hold one posting under \"once\"
    // and what follows it under \"then\". The account is the bad one again.
    json unknownBadAccount = {{"database", kLedgerDatabase},
                              {"once", badAccount["postings"][0]},
                              {"then", json::array()}};

    struct Case {
        const char* what;
        std::string content;
        bool goodChainSent;
    };
    // The flag tells two kinds of damage apart. Where the file cannot be read as a whole nothing
    // is sent; where a single entry is bad, the good chain beside it still goes out.
    const std::vector<Case> cases = {
        {"not JSON", "{\"chains\": [", false},
        {"not an object", "[1, 2]", false},
        {"chains not a list", "{\"chains\": 5}", false},
        {"nested far too deep", std::string(100000, '[') + std::string(100000, ']'), false},
        {"too large", "{\"chains\": [], \"x\": \"" + std::string(300 * 1024, 'x') + "\"}", false},
        {"an amount that is not the body's", json{{"chains", {otherAmount, goodChain}}}.dump(),
         true},
        {"an unknown account", json{{"chains", {badAccount, goodChain}}}.dump(), true},
        {"a posting without body", json{{"chains", {goodChain, noBody}}}.dump(), true},
        {"a chain without postings", json{{"chains", {json::object(), goodChain}}}.dump(), true},
        {"a plain document into a ledger", json{{"chains", {intoLedger, goodChain}}}.dump(), true},
        {"an unknown posting that does not read",
         json{{"chains", {goodChain}}, {"unknown", {unknownBadAccount}}}.dump(), true},
        {"unknown postings not a list", json{{"chains", {goodChain}}, {"unknown", 3}}.dump(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the queue's file and the ones set aside by the case before, which share its name
        // as a prefix. Otherwise the file set aside next might not get the number 1.
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            if (entry.path().filename().string().rfind(PostingQueue::kFileName, 0) == 0)
                std::filesystem::remove(entry.path());
        }
        // The stream is a temporary that closes at the end of this statement, so the content is on
        // disk before the queue looks for it. Binary mode keeps the bytes as given.
        std::ofstream(dir / PostingQueue::kFileName, std::ios::binary) << c.content;
        // Has no rule, so it only counts. The store behind it is the same in every case, and the
        // count tells whether the chain was sent even when its document is already there.
        FlakyStore counting(*store, engine);
        {
            PostingQueue queue(counting, engine.timers(), engine.files(), &engine.log());
            queue.resume();
            engine.advance(200);
            EXPECT_EQ(counting.attempts.size(), c.goodChainSent ? 1u : 0u);
            // Also 0 for the good chain: from the second time on its id is taken, and that has to
            // count as finished, or it would be sent forever.
            EXPECT_EQ(queue.unfinishedChains(), 0u);
        }
        EXPECT_TRUE(engine.files().exists(std::string(PostingQueue::kFileName) + ".broken-1"))
            << "the damaged file is kept for a person to look at";
        EXPECT_FALSE(engine.files().exists(PostingQueue::kFileName));
    }
    // However often the good chain was offered again, its one posting is stored once.
    bool listed = false;
    std::vector<store::StoredDocument> docs;
    store->listDocuments(
        kLedgerDatabase, ledgerCollection(kClaimant),
        [&](const std::vector<store::StoredDocument>& d) { docs = d, listed = true; },
        [&](const store::StoreFailure&) { listed = true; });
    ASSERT_TRUE(engine.runUntil([&] { return listed; }));
    // Seven cases sent the chain, and its fixed id keeps it at one document. A second one here
    // would also betray the \"planted\" document having slipped into the ledger.
    EXPECT_EQ(docs.size(), 1u);
    EXPECT_EQ(sumOfLedger(docs), 10);
}

}  // namespace
}  // namespace vesk::account
