// Postings and balances against both stores: the embedded file and a CouchDB-protocol server on
// loopback.
#include <gtest/gtest.h>

#include <memory>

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

// Runs the same posting and balance tests on two kinds of store, an embedded SQLite file and a
// CouchDB-protocol server. A test posts through the ledger functions and the fixture's queue, or
// puts a document straight into the store with insertRaw, and then reads the sum back with
// computeBalance. Answers arrive in callbacks, so the helpers count them and run the engine until
// one has come. The plain tests at the end need no fixture: they cover a store that cannot be
// reached and the rules for texts and account names.
enum class Backend { Sqlite, Couch };

// GoogleTest finds this by its name and uses it to print the parameter. It may go uncalled, hence
// the attribute.
[[maybe_unused]] void PrintTo(Backend b, std::ostream* os) {
    *os << (b == Backend::Sqlite ? "Sqlite" : "Couch");
}

// Becomes the last part of the test's name, where GoogleTest accepts letters, digits and
// underscores.
std::string backendName(const ::testing::TestParamInfo<Backend>& info) {
    return info.param == Backend::Sqlite ? "Sqlite" : "Couch";
}

const std::string kPlayer = "123456789012";

class LedgerTest : public ::testing::TestWithParam<Backend> {
  protected:
    void SetUp() override {
        engine::EngineConfig config;
        config.documentsDirectory = dir_.path();
        engine_ = std::make_unique<engine::Engine>(config);
        std::string error;
        if (GetParam() == Backend::Sqlite) {
            // The file is in this test's own temporary directory, so the SQLite runs are kept
            // apart without a database name of their own.
            store_ = store::makeSqliteStore((dir_ / "store.sqlite").string(), *engine_, &error);
        } else {
            auto& server = CouchServer::shared();
            if (!server.available()) {
                // Where the server is required its absence is a failure. A skip would let the
                // Couch half of the suite drop out unnoticed.
                if (CouchServer::requiredHere()) {
                    FAIL() << "CI needs the CouchDB-protocol server: " << server.problem();
                }
                GTEST_SKIP() << "no CouchDB-protocol server here: " << server.problem();
            }
            store_ = store::makeCouchStore(
                store::StoreSettings{server.address(), server.key(), server.secret()},
                engine_->http(), *engine_, engine_->log(), &error);
            // Each test its own database on the shared server.
            const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
            // The line of the test separates the tests from each other, and the counter separates
            // the repeats of one test within a process.
            database_ = std::string("veskDB-ledger-") + std::to_string(info->line()) + "-" +
                        std::to_string(counter_++);
        }
        ASSERT_NE(store_, nullptr) << error;
        queue_ = std::make_unique<PostingQueue>(*store_, engine_->timers(), engine_->files(),
                                                &engine_->log());
    }
    void TearDown() override {
        // Taken down in reverse of how they were built: the queue uses the store and the engine's
        // timers, and the store was made on the engine. The temporary directory goes last, once
        // the SQLite store is closed.
        queue_.reset();
        store_.reset();
        engine_.reset();
    }

    // Through the app's kind of queue, as the game posts.
    LedgerAccess access() {
        return LedgerAccess{*store_, random_, &engine_->log(), database_, queue_.get()};
    }

    // Posts and waits for the store's answer; true when it was stored.
    bool post(const Posting& posting) {
        // The callbacks hold references to these two counters, so the function must wait for an
        // answer before it returns.
        int stored = 0;
        int dropped = 0;
        postTransaction(
            access(), posting, [&] { ++stored; }, [&](const std::string&) { ++dropped; });
        EXPECT_TRUE(engine_->runUntil([&] { return stored + dropped > 0; }, 20000));
        // One more frame after the first answer gives a second one the chance to show, which the
        // count below would catch.
        engine_->frame();
        EXPECT_EQ(stored + dropped, 1);
        return stored == 1;
    }

    // Goes round the posting code, so a test can store documents that postTransaction would not
    // write.
    void insertRaw(const std::string& account, const json& body) {
        bool done = false;
        store_->insertDocument(
            database_, ledgerCollection(account), body,
            [&](const store::StoredDocument&) { done = true; },
            [&](const store::StoreFailure& f) { ADD_FAILURE() << f.message, done = true; });
        ASSERT_TRUE(engine_->runUntil([&] { return done; }, 20000));
    }

    struct BalanceAnswer {
        int completions = 0;
        int failures = 0;
        long long balance = -1;
    };
    // computeBalance writes to accountBalance until it answers, so the caller's variable has to
    // live through the wait. The counters let a caller see a completion and a failure separately.
    BalanceAnswer balanceOf(const std::string& account, long long& accountBalance) {
        BalanceAnswer answer;
        computeBalance(
            *store_, database_, account, accountBalance,
            [&](long long b) { ++answer.completions, answer.balance = b; },
            [&] { ++answer.failures; }, &engine_->log());
        // Checked before the engine runs again, so this is the value set by the call itself and
        // not a computed sum.
        EXPECT_EQ(accountBalance, 0) << "the balance starts again from 0";
        EXPECT_TRUE(
            engine_->runUntil([&] { return answer.completions + answer.failures > 0; }, 20000));
        engine_->frame();
        return answer;
    }
    long long balanceOf(const std::string& account) {
        // Starts from a value no test expects, so a balance that was not reset would be noticed.
        long long accountBalance = 999;
        auto answer = balanceOf(account, accountBalance);
        EXPECT_EQ(answer.completions, 1);
        EXPECT_EQ(answer.failures, 0);
        // The sum is delivered twice, to the callback and in the caller's variable, and the two
        // must agree.
        EXPECT_EQ(accountBalance, answer.balance);
        return answer.balance;
    }

    testing::TempDir dir_;
    std::unique_ptr<engine::Engine> engine_;
    std::unique_ptr<store::DocumentStore> store_;
    std::unique_ptr<PostingQueue> queue_;
    common::RandomGenerator random_;
    std::string database_ = kLedgerDatabase;
    // Static because GoogleTest builds a new fixture object for each test, which would start a
    // plain member from 0 again.
    static inline int counter_ = 0;
};

// The description follows from the amount. There is no payment id unless a test adds one.
Posting funding(std::int64_t amount, const std::string& account = kPlayer) {
    return Posting{amount, account, settingsDescription(amount), "EMPTY", std::nullopt};
}

TEST_P(LedgerTest, FundingThenStakeThenWithdrawal) {
    EXPECT_EQ(balanceOf(kPlayer), 0) << "an account that never had a posting";
    ASSERT_TRUE(post(funding(50)));
    ASSERT_TRUE(post(gamePosting(-15, kPlayer, "game-15:abc")));
    EXPECT_EQ(balanceOf(kPlayer), 35);
    ASSERT_TRUE(post(funding(-35)));
    EXPECT_EQ(balanceOf(kPlayer), 0);
    EXPECT_EQ(balanceOf(kHouseAccount), 0) << "nothing leaks into another ledger";
}

TEST_P(LedgerTest, DocumentsCarryExactlyTheirFourKeys) {
    ASSERT_TRUE(post(gamePosting(-5, kPlayer, "game-5:xyz")));
    Posting settings = funding(10);
    settings.paymentID = "PAY-1";
    ASSERT_TRUE(post(settings));
    ASSERT_TRUE(post(funding(1, kHouseAccount)));
    std::vector<store::StoredDocument> docs;
    bool done = false;
    store_->listDocuments(
        database_, ledgerCollection(kPlayer),
        [&](const std::vector<store::StoredDocument>& d) { docs = d, done = true; },
        [&](const store::StoreFailure&) { done = true; });
    ASSERT_TRUE(engine_->runUntil([&] { return done; }, 20000));
    // The posting to the house is missing from this list because each account has a collection of
    // its own. The order of the two is the order in which they were posted.
    ASSERT_EQ(docs.size(), 2u);
    const json& game = docs[0].body;
    EXPECT_EQ(game["description"], "Game ID: game-5:xyz");
    EXPECT_EQ(game["payerEmailID"], "EmailID");
    EXPECT_EQ(game["paymentID"], "PaymentID");
    // A game posting has no payment behind it, yet it carries fixed texts under both payment keys.
    // The size also shows that no further key, such as a readable amount, is stored.
    EXPECT_EQ(game.size(), 4u);
    EXPECT_EQ(game["information"].size(), 64u);
    const json& fund = docs[1].body;
    EXPECT_EQ(fund["description"], "account funds");
    EXPECT_EQ(fund["payerEmailID"], "EMPTY");
    EXPECT_EQ(fund["paymentID"], "PAY-1");
    EXPECT_EQ(balanceOf(kHouseAccount), 1);
}

TEST_P(LedgerTest, BadDocumentsCountForNothingAndTheGoodOnesStillCount) {
    ASSERT_TRUE(post(funding(100)));
    auto good = *encodeInformation(40, random_, 1766500000u);
    auto brokenCheck = good;
    // Index 15 is position 16, the check digit of the second group. Index 2 further down is
    // position 3, a body digit of the first group.
    brokenCheck[15] = (brokenCheck[15] + 1) % 10;
    auto brokenBody = good;
    brokenBody[2] = (brokenBody[2] + 5) % 10;
    auto noDigits = good;
    // Index 7 holds the first check digit. With position 1 equal to it, the digit count comes out
    // as 0.
    noDigits[0] = good[7];  // digit count 0
    insertRaw(kPlayer, {{"description", "no information"}, {"payerEmailID", "x"}});
    insertRaw(kPlayer, {{"information", brokenCheck}});
    insertRaw(kPlayer, {{"information", brokenBody}});
    insertRaw(kPlayer, {{"information", noDigits}});
    insertRaw(kPlayer, {{"information", json::array({1, 2, 3})}});
    insertRaw(kPlayer, {{"information", "64 numbers"}});
    insertRaw(kPlayer, {{"information", json::object()}});
    insertRaw(kPlayer, {{"information", nullptr}});
    json fractions = json(good);
    fractions[3] = 0.5;
    insertRaw(kPlayer, {{"information", fractions}});
    // The one readable document among the raw ones: it counts for the 40 hidden in its list, and
    // the plain amount beside it is ignored.
    insertRaw(kPlayer, {{"information", good}, {"amount", 1000000}});
    ASSERT_TRUE(post(gamePosting(-15, kPlayer, "g")));
    EXPECT_EQ(balanceOf(kPlayer), 100 + 40 - 15);
}

TEST_P(LedgerTest, TwoPostingsInOneSecondEachCountTheirOwnAmount) {
    // However the second falls, both documents decode to their own amounts.
    ASSERT_TRUE(post(funding(10)));
    ASSERT_TRUE(post(funding(50)));
    // A posting of 0 is stored like the others and adds nothing.
    ASSERT_TRUE(post(gamePosting(0, kPlayer, "free")));
    EXPECT_EQ(balanceOf(kPlayer), 60);
}

TEST_P(LedgerTest, AChainPostsInOrderOnlyAfterEachIsStored) {
    // The claimant's stake chain: own -s, house +2s, poster -s.
    const std::string poster = "987654321098";
    bool finished = false;
    // The house receives both stakes at once: -45 + 90 - 45 = 0, so the chain moves money between
    // ledgers without creating any.
    postInSequence(
        access(),
        {gamePosting(-45, kPlayer, "game-45:1"), gamePosting(90, kHouseAccount, "game-45:1"),
         gamePosting(-45, poster, "game-45:1")},
        [&] { finished = true; });
    // Nothing is stored inside the call, and only the first insert is under way.
    EXPECT_FALSE(finished);
    ASSERT_TRUE(engine_->runUntil([&] { return finished; }, 20000));
    EXPECT_EQ(balanceOf(kPlayer), -45);
    EXPECT_EQ(balanceOf(kHouseAccount), 90);
    EXPECT_EQ(balanceOf(poster), -45);
}

TEST_P(LedgerTest, AChainStopsAtTheFirstDroppedPosting) {
    bool finished = false;
    std::vector<std::string> reasons;
    // The second amount is too large for the hidden form and is dropped. The third must then not
    // be posted, and the final callback must not come.
    postInSequence(
        access(), {funding(10), funding(5000000), funding(20)}, [&] { finished = true; },
        [&](const std::string& r) { reasons.push_back(r); });
    engine_->runUntil([&] { return !reasons.empty(); }, 20000);
    // Leaves time for a wrongly continued chain to post the 20, which would make the balance 30.
    engine_->advance(500);
    EXPECT_FALSE(finished);
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_EQ(balanceOf(kPlayer), 10) << "the too-large amount was never written";
}

TEST_P(LedgerTest, PostingsToNoSuchAccountAreDropped) {
    // An account is "house" exactly or twelve digits not starting with 0. The cases miss this by
    // length, leading zero, letter case, a trailing space, a letter among the digits or a path in
    // front.
    for (const std::string& account :
         std::vector<std::string>{"", "12345", "012345678901", "1234567890123", "House", "house ",
                                  "12345678901a", "../house"}) {
        EXPECT_FALSE(post(funding(10, account))) << account;
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, LedgerTest, ::testing::Values(Backend::Sqlite, Backend::Couch),
                         backendName);

TEST(LedgerBalance, AStoreThatCannotBeReadLeavesZeroAndFails) {
    engine::Engine e(engine::EngineConfig{});
    store::CouchOptions options;
    // Shorter than the 5 seconds waited below, so a request that hangs still fails within the
    // test.
    options.requestTimeoutMs = 1000;
    std::string error;
    auto store = store::makeCouchStore(
        store::StoreSettings{"http://127.0.0.1:" + std::to_string(testing::freeLoopbackPort()), "",
                             ""},
        e.http(), e, e.log(), &error, options);
    ASSERT_NE(store, nullptr) << error;
    // Starts at an old balance of 35, so the 0 checked below shows that a failed reading does not
    // leave a stale sum on display.
    long long accountBalance = 35;
    int completions = 0;
    int failures = 0;
    computeBalance(
        *store, kLedgerDatabase, kPlayer, accountBalance, [&](long long) { ++completions; },
        [&] { ++failures; });
    ASSERT_TRUE(e.runUntil([&] { return completions + failures > 0; }, 5000));
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(accountBalance, 0);
    // A posting that cannot reach the store is dropped: no follow-up.
    common::RandomGenerator random;
    int followUps = 0;
    int dropped = 0;
    // Unlike the fixture's access(), this one names neither a database nor a queue and runs on the
    // defaults for both.
    postTransaction(
        LedgerAccess{*store, random, &e.log()}, funding(10), [&] { ++followUps; },
        [&](const std::string&) { ++dropped; });
    ASSERT_TRUE(e.runUntil([&] { return dropped > 0; }, 5000));
    EXPECT_EQ(followUps, 0);
}

TEST(LedgerTexts, SettingsDescriptionsFollowFromTheAmount) {
    // The value 1 has a description of its own. The larger amounts tried here count as funds, and
    // 0 and below as a closure.
    EXPECT_EQ(settingsDescription(1), "account closure service fees");
    EXPECT_EQ(settingsDescription(10), "account funds");
    EXPECT_EQ(settingsDescription(100), "account funds");
    EXPECT_EQ(settingsDescription(0), "account closure");
    EXPECT_EQ(settingsDescription(-35), "account closure");
    EXPECT_EQ(ledgerCollection("house"), "transactions-house");
    EXPECT_TRUE(isLedgerAccount("123456789012"));
    // Twelve digits alone are not enough: the first must not be 0.
    EXPECT_FALSE(isLedgerAccount("023456789012"));
}

TEST(LedgerTexts, ADocumentWithoutPaymentIdLeavesTheKeyOut) {
    // The empty optional leaves three keys and no null in place of the fourth.
    TransactionDocument doc{{1, 2}, "EMPTY", std::nullopt, "account funds"};
    EXPECT_EQ(doc.toJson(), json({{"information", {1, 2}},
                                  {"payerEmailID", "EMPTY"},
                                  {"description", "account funds"}}));
}

}  // namespace
}  // namespace vesk::account
