// Payments seen to their end against the payment-service double, on both stores: a payment the
// service took is credited exactly once to exactly one account, whatever fails, is lost or is
// killed on the way; a look-up that does not say exactly that payment credits nothing; a payment
// the service did not take leaves the journal.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "account/PaymentSettler.h"
#include "account/TestStores.h"
#include "engine/Engine.h"
#include "support/FlakyStore.h"
#include "support/PaymentServiceDouble.h"
#include "support/TempDir.h"

namespace vesk::account {
namespace {

using nlohmann::json;
using testing::FlakyStore;
using testing::PaymentServiceDouble;
using testing::StoreOp;
using Answer = PaymentServiceDouble::Answer;

// Two account names of the same twelve-digit form, so a refusal in a test comes from the claim or
// the look-up and not from the shape of the name.
const std::string kPlayer = "123456789012";
const std::string kOther = "987654321098";

// One copy of the game's documents folder with its journal and settler; destroying it is the
// game killed at that moment (its answers still under way find nobody).
struct Installation {
    Installation(engine::Engine& engine, store::DocumentStore& store,
                 common::RandomGenerator& random, const std::filesystem::path& folder,
                 PaymentServiceSettings settings, const std::string& database)
        : files(folder), journal(files, &engine.log()) {
        // Loads before the settler exists, so an Installation on a folder used earlier starts with
        // the payments recorded there. The restart test reads unsettled() straight after
        // construction and relies on this.
        journal.load();
        RetryPolicy fast{100, 2000};
        settler = std::make_unique<PaymentSettler>(
            PaymentSettlerContext{engine, store, random, std::move(settings), database, nullptr,
                                  fast},
            journal);
        // The callback keeps `this`, so an Installation must stay at its address once built;
        // install() hands it out by unique_ptr for that reason.
        settler->setCredited([this](const std::string& account, int amount) {
            credits.emplace_back(account, amount);
        });
    }
    // Declared in order of dependence: the journal is built on files and the settler on the
    // journal. Destruction runs backwards, so the settler goes before the journal it was given.
    engine::DocumentFiles files;
    PaymentJournal journal;
    std::unique_ptr<PaymentSettler> settler;
    // What the settler announced, in order. This is separate from what the ledger holds, which
    // creditsOf reads, so the tests can check that the two agree.
    std::vector<std::pair<std::string, int>> credits;
};

// Runs each test on both backends. Faults come from two places: service_ decides what a look-up
// answers, and control_ decides which store requests fail or lose their answer. Installations are
// locals of the tests and borrow the engine and store from here, so they are gone before the
// fixture is torn down.
class PaymentSettlerTest : public ::testing::TestWithParam<Backend> {
  protected:
    void SetUp() override {
        engine::EngineConfig config;
        config.documentsDirectory = dir_.path();
        engine_ = std::make_unique<engine::Engine>(config);
        std::unique_ptr<store::DocumentStore> real;
        openTestStore(GetParam(), dir_.path(), *engine_, "veskDB-pay-", real, database_);
        // A skip or fatal failure inside openTestStore returns only from that function, so it has
        // to be asked for here. Without the check SetUp would go on to wrap a store that may never
        // have been opened.
        if (IsSkipped() || HasFatalFailure()) return;
        // The control block is shared and not owned by the store alone, so a test can stage and
        // clear faults after the store has been wrapped.
        store_ = std::make_unique<FlakyStore>(std::move(real), *engine_, control_);
        settings_.productionClientId = service_.clientId;
        settings_.productionClientSecret = service_.clientSecret;
        settings_.restBaseAddress = service_.address();
    }

    // Calling this again with the same folder is a restart: create_directories accepts an existing
    // folder and the journal in it is loaded. settings_ is copied here, so a test must change it
    // before installing.
    std::unique_ptr<Installation> install(const std::string& folder = "game") {
        std::filesystem::create_directories(dir_ / folder);
        return std::make_unique<Installation>(*engine_, *store_, random_, dir_ / folder, settings_,
                                              database_);
    }

    // Journals a payment of 50 and runs until the installation has settled every payment.
    void payAndSettle(Installation& game, const std::string& id,
                      const std::string& account = kPlayer) {
        // A failed ASSERT leaves only this helper, and the calling test carries on with its own
        // checks.
        ASSERT_TRUE(game.settler->record(id, 50, "approved", account));
        game.settler->settle(id);
        // Waits for every payment of the installation and not just `id`, so this helper cannot be
        // used while another payment is meant to stay in the journal; the wait would run into its
        // time limit.
        ASSERT_TRUE(runUntil([&] { return game.settler->unsettled() == 0; })) << id;
    }

    // The credits of this payment in the account's ledger.
    std::vector<long long> creditsOf(const std::string& account, const std::string& id) {
        std::vector<long long> out;
        bool done = false;
        // Reads through the flaky store, so a list fault that is still staged would hit this read
        // too. A failed read ends the wait with an empty list, which a test expecting a credit
        // then reports.
        store_->listDocuments(
            database_, ledgerCollection(account),
            [&](const std::vector<store::StoredDocument>& docs) {
                for (const auto& d : docs)
                    if (d.body.value("paymentID", "") == id)
                        out.push_back(amountOfInformation(d.body["information"]).value_or(0));
                done = true;
            },
            [&](const store::StoreFailure&) { done = true; });
        EXPECT_TRUE(runUntil([&] { return done; }));
        return out;
    }

    bool runUntil(const std::function<bool()>& done, double ms = 30000) {
        return engine_->runUntil(done, ms);
    }

    // Each call of `fault` decides one request; it is asked until it says no more.
    static std::function<bool()> times(int n) {
        // The counter lives on the heap because std::function copies its target: all copies must
        // draw on one count. times(2) gives true, true, then false from there on.
        auto left = std::make_shared<int>(n);
        return [left] { return (*left)-- > 0; };
    }

    // Declared first and so destroyed last: the engine and the store both work in this folder.
    // Likewise store_ comes after engine_, to which it holds a reference.
    testing::TempDir dir_;
    PaymentServiceDouble service_;
    std::unique_ptr<engine::Engine> engine_;
    std::shared_ptr<FlakyStore::Control> control_ = std::make_shared<FlakyStore::Control>();
    std::unique_ptr<FlakyStore> store_;
    common::RandomGenerator random_;
    PaymentServiceSettings settings_;
    std::string database_ = kLedgerDatabase;
};

// One installation goes through all the faults in turn, so a payment credited late or twice in one
// case also upsets the counts of the cases after it.
TEST_P(PaymentSettlerTest, APaymentTheServiceTookIsCreditedOnceWhateverFailsOnTheWay) {
    // Has to precede install(), which copies the settings. At 400 ms the first look-up below,
    // delayed by 1500 ms, is given up; the next one is answered without delay.
    settings_.requestTimeoutMs = 400;
    auto game = install();
    struct Case {
        const char* what;
        std::function<void()> stage;
    };
    const std::vector<Case> cases = {
        {"a look-up slower than the time-out",
         [&] {
             auto slow = times(1);
             service_.answerLookup([slow](const std::string& id) {
                 Answer a{200, PaymentServiceDouble::completedSale(id, 50, "p@example.com").dump()};
                 if (slow()) a.delayMs = 1500;
                 return a;
             });
         }},
        {"a look-up whose answer is lost",
         [&] {
             auto lost = times(1);
             service_.answerLookup([lost](const std::string& id) {
                 Answer a{200, PaymentServiceDouble::completedSale(id, 50, "p@example.com").dump()};
                 a.drop = lost();
                 return a;
             });
         }},
        {"a look-up answering 500",
         [&] {
             // Two failures in a row, so a settler that tried only once more would leave the
             // payment unsettled and payAndSettle would time out.
             auto failing = times(2);
             service_.answerLookup([failing](const std::string& id) {
                 if (failing()) return Answer{500, R"({"name":"INTERNAL_SERVICE_ERROR"})"};
                 return Answer{200,
                               PaymentServiceDouble::completedSale(id, 50, "p@example.com").dump()};
             });
         }},
        {"one ledger read that fails",
         [&] {
             auto fail = times(1);
             control_->failWhen = [fail](StoreOp op, const std::string& c) {
                 // fail() stands last so that && reaches it only for a read of this ledger. Put
                 // first, the single fault would be used up by whichever store request came along
                 // earlier.
                 return op == StoreOp::list && c == ledgerCollection(kPlayer) && fail();
             };
         }},
        {"the claim's answer lost",
         [&] {
             // The settler hears of a failure although the claim is stored. Its next try meets a
             // claim for the same payment and account, and has to go on to the credit instead of
             // refusing.
             auto lose = times(1);
             control_->loseAnswerWhen = [lose](const std::string& c) {
                 return c == kPaymentClaimCollection && lose();
             };
         }},
        {"the credit's answer lost",
         [&] {
             // Here the credit itself is already in the ledger when the settler tries again; a
             // second document would make creditsOf return {50, 50}.
             auto lose = times(1);
             control_->loseAnswerWhen = [lose](const std::string& c) {
                 return c == ledgerCollection(kPlayer) && lose();
             };
         }},
        {"the store refusing the credit three times",
         [&] {
             auto fail = times(3);
             control_->failWhen = [fail](StoreOp op, const std::string& c) {
                 return op == StoreOp::insert && c == ledgerCollection(kPlayer) && fail();
             };
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the case before staged, then stages this one. The store cases set no look-up
        // answer and rely on the double's own one confirming the payment.
        service_.answerLookup({});
        control_->failWhen = {};
        control_->loseAnswerWhen = {};
        c.stage();
        const std::string id = "PAY-F" + std::to_string(++n);
        payAndSettle(*game, id);
        EXPECT_EQ(creditsOf(kPlayer, id), std::vector<long long>{50});
        // The list grows by one per case, so after the third case it must hold three entries. A
        // repeated announcement for an earlier payment shows up here as well.
        ASSERT_EQ(game->credits.size(), static_cast<std::size_t>(n));
        EXPECT_EQ(game->credits.back(), std::make_pair(kPlayer, 50));
    }
    EXPECT_FALSE(game->files.exists(PaymentJournal::kFileName));
}

// Each case stages a fault, lets a first installation run to a chosen point and destroys it there.
// A second one on the same folder then has to finish from the journal and the store alone.
TEST_P(PaymentSettlerTest, AGameKilledAtAnyPointCreditsThePaymentOnceAtItsNextStart) {
    struct Case {
        const char* what;
        std::function<void(const std::string& id)> stage;
        std::function<bool(const std::string& id)> killWhen;
    };
    auto lookups = [this](const std::string& id) {
        return service_.requestsTo("/v1/payments/payment/" + id).size();
    };
    const std::vector<Case> cases = {
        {"before anything was looked up", [](const std::string&) {},
         [](const std::string&) { return true; }},
        {"while the look-up is pending",
         [this](const std::string&) {
             service_.answerLookup([](const std::string& id) {
                 Answer a{200, PaymentServiceDouble::completedSale(id, 50, "p@example.com").dump()};
                 // Longer than the 50 ms that run between the kill condition and the kill, so the
                 // answer is still some 250 ms away when the settler goes.
                 a.delayMs = 300;
                 return a;
             });
         },
         [lookups](const std::string& id) { return lookups(id) == 1; }},
        {"after the claim, before the credit is stored",
         [this](const std::string&) {
             // Refuses every insert into the ledger and not a fixed number, so no retry can store
             // the credit before the kill. The claim goes to another collection and gets through.
             control_->failWhen = [](StoreOp op, const std::string& c) {
                 return op == StoreOp::insert && c == ledgerCollection(kPlayer);
             };
         },
         [this](const std::string&) {
             return control_->count(StoreOp::insert, ledgerCollection(kPlayer)) >= 1;
         }},
        {"after the credit is stored, its answer lost",
         [this](const std::string&) {
             // Loses every answer about this ledger, so the first installation cannot learn that
             // the credit is stored and drop the payment from its journal.
             control_->loseAnswerWhen = [](const std::string& c) {
                 return c == ledgerCollection(kPlayer);
             };
         },
         [this](const std::string&) {
             return control_->count(StoreOp::insert, ledgerCollection(kPlayer)) >= 1;
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = "PAY-K" + std::to_string(++n);
        // The cases share one account, so the inserts counted for the case before would otherwise
        // satisfy killWhen before this one has sent anything.
        control_->calls.clear();
        // Staged before the installation exists, so its very first request already meets the
        // fault.
        c.stage(id);
        auto game = install();
        ASSERT_TRUE(game->settler->record(id, 50, "approved", kPlayer));
        game->settler->settle(id);
        ASSERT_TRUE(runUntil([&] { return c.killWhen(id); }));
        // Lets the request that met the condition take effect, such as a credit that is counted
        // when sent but still has to be stored.
        engine_->advance(50);
        game.reset();  // killed
        service_.answerLookup({});
        control_->failWhen = {};
        control_->loseAnswerWhen = {};
        // Outlasts the 300 ms look-up, so late answers arrive while no settler exists and must do
        // no harm.
        engine_->advance(2000);  // whatever was under way has ended

        // The same folder as before. Exactly one payment is expected, which also shows that the
        // earlier cases left nothing behind in the journal.
        auto next = install();
        ASSERT_EQ(next->settler->unsettled(), 1u) << "the journal kept the payment";
        next->settler->settleAll();
        ASSERT_TRUE(runUntil([&] { return next->settler->unsettled() == 0; }));
        // In the last case the credit was stored before the kill, so the new start has to
        // recognise it and add nothing.
        EXPECT_EQ(creditsOf(kPlayer, id), std::vector<long long>{50});
    }
}

TEST_P(PaymentSettlerTest, OnePaymentCreditsOneAccountOnce) {
    // The same payment id served to two installations of two accounts, and to a copy of the
    // first one's folder.
    auto first = install("first");
    auto second = install("second");
    ASSERT_TRUE(first->settler->record("PAY-SHARED", 50, "approved", kPlayer));
    // Taken after record(), whose entry is therefore already on disk, and before anything is
    // settled. Without options the copy takes the files directly in the folder but not those in
    // subfolders.
    std::filesystem::copy(dir_ / "first", dir_ / "copy");
    auto copy = install("copy");
    ASSERT_EQ(copy->settler->unsettled(), 1u);

    // The order decides the outcome: the first installation claims the payment for kPlayer, and
    // the second then meets that claim.
    payAndSettle(*first, "PAY-SHARED");
    // payAndSettle waits for an empty journal, so a payment refused because of another account's
    // claim must be dropped and not kept for another try.
    payAndSettle(*second, "PAY-SHARED", kOther);
    copy->settler->settleAll();
    ASSERT_TRUE(runUntil([&] { return copy->settler->unsettled() == 0; }));

    EXPECT_EQ(creditsOf(kPlayer, "PAY-SHARED"), std::vector<long long>{50});
    EXPECT_TRUE(creditsOf(kOther, "PAY-SHARED").empty());
    EXPECT_TRUE(second->credits.empty());
    // The copy names the right account, yet the payment was credited already, so its journal
    // empties without a second announcement.
    EXPECT_TRUE(copy->credits.empty());
    EXPECT_TRUE(engine_->log().contains("refused: the payment is claimed for account \"" + kPlayer +
                                        "\", not " + kOther));
}

TEST_P(PaymentSettlerTest, ALookUpThatDoesNotSayExactlyThisPaymentCreditsNothing) {
    settings_.payeeMerchantId = PaymentServiceDouble::kMerchantId;
    auto game = install();
    // The return type is spelled out because a plain lambda would return a copy, and the edits
    // below would then never reach the answer.
    auto sale = [](json& j) -> json& {
        return j["transactions"][0]["related_resources"][0]["sale"];
    };
    struct Case {
        const char* what;
        std::function<void(json&, const std::string& id)> edit;
        bool credited;  // else: still looked up
    };
    // The confirming case has to stay first. The refused payments remain in the journal, and the
    // double answers any look-up with the current case's edit, so a confirming answer later on
    // could credit them too.
    const std::vector<Case> cases = {
        {"a completed sale of 50 dollars to the merchant", [](json&, const std::string&) {}, true},
        {"in EUR, its sale and fee in USD",
         [&](json& j, const std::string&) {
             j["transactions"][0]["amount"]["currency"] = "EUR";
             sale(j)["transaction_fee"] = {{"value", "1.75"}, {"currency", "USD"}};
         },
         false},
        {"about another payment, holding ours inside",
         [](json& j, const std::string& id) {
             j["id"] = "PAY-SOMEONE-ELSE";
             // The recorded id does occur in the answer, but only inside a link; a search for the
             // id anywhere would wrongly accept it.
             j["links"] = json::array({{{"id", id}, {"rel", "related"}}});
         },
         false},
        {"paid to a foreign payee",
         [](json& j, const std::string&) {
             j["transactions"][0]["payee"]["merchant_id"] = "THIEF1";
         },
         false},
        {"a sale still pending, \"completed\" elsewhere",
         [&](json& j, const std::string&) {
             sale(j)["state"] = "pending";
             // The word the settler looks for is present at another depth, while the sale itself
             // is pending.
             j["note"] = {{"state", "completed"}};
         },
         false},
        {"two transactions",
         [](json& j, const std::string&) { j["transactions"].push_back(j["transactions"][0]); },
         false},
    };
    int n = 0;
    std::vector<std::string> waiting;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = "PAY-H" + std::to_string(++n);
        service_.answerLookup([edit = c.edit](const std::string& asked) {
            json j = PaymentServiceDouble::completedSale(asked, 50, "p@example.com");
            edit(j, asked);
            return Answer{200, j.dump()};
        });
        ASSERT_TRUE(game->settler->record(id, 50, "approved", kPlayer));
        std::optional<SettleRound> round;
        // Waits for the end of this one round. payAndSettle would not do here, since unsettled()
        // never returns to 0 once a payment has been refused.
        game->settler->settle(id, [&](const SettleRound& r) { round = r; });
        ASSERT_TRUE(runUntil([&] { return round.has_value(); }));
        EXPECT_EQ(round->credited, c.credited);
        EXPECT_EQ(creditsOf(kPlayer, id).size(), c.credited ? 1u : 0u);
        if (!c.credited) waiting.push_back(id);
    }
    // The payments not confirmed stay for support, and are still looked up.
    ASSERT_EQ(game->settler->unsettled(), waiting.size());
    for (const auto& id : waiting)
        EXPECT_NE(game->journal.find(id), nullptr) << id;
    // Six cases, one of them confirmed: a single credit, with the other five payments in
    // `waiting`.
    EXPECT_EQ(game->credits.size(), 1u);
}

TEST_P(PaymentSettlerTest, APaymentTheServiceDidNotTakeLeavesTheJournal) {
    auto game = install();
    for (const char* state : {"created", "failed"}) {
        SCOPED_TRACE(state);
        const std::string id = std::string("PAY-N-") + state;
        service_.answerLookup([state](const std::string& asked) {
            return Answer{200, json{{"id", asked}, {"state", state}}.dump()};
        });
        // Comes back only when the journal is empty, which for these two states is reached by
        // dropping the payment and not by crediting it.
        payAndSettle(*game, id);
        EXPECT_TRUE(creditsOf(kPlayer, id).empty());
    }
    EXPECT_TRUE(game->credits.empty());
    EXPECT_FALSE(game->files.exists(PaymentJournal::kFileName));
}

INSTANTIATE_TEST_SUITE_P(Stores, PaymentSettlerTest,
                         ::testing::Values(Backend::Sqlite, Backend::Couch), backendName);

TEST(PaymentWalkTest, AnAnswerNestedFarDeeperThanAnyPaymentIsWalkedWithoutRecursion) {
    // A completed sale whose payer e-mail lies 100,000 levels down: found, and the stack is
    // never the limit.
    const int depth = 100000;
    json sale = PaymentServiceDouble::completedSale("PAY-DEEP", 50, "x");
    // Takes away the e-mail at its usual place, so the one found at the end can only come from the
    // bottom of the nesting.
    sale["payer"]["payer_info"].erase("email");
    std::string text = sale.dump();
    // Cuts off the closing brace of the object so that another key can be appended; the brace is
    // put back after the last bracket.
    text.pop_back();
    text += ",\"deep\":" + std::string(depth, '[') + "{\"email\":\"deep@example.com\"}" +
            std::string(depth, ']') + "}";
    auto answer = json::parse(text);
    FundingVerification v;
    v.amount = 50;
    v.paymentId = "PAY-DEEP";
    int ready = 0;
    EXPECT_TRUE(walkPayment(answer, v, [&] { ++ready; }));
    // The callback must come once for the whole walk, although the walk still has all the levels
    // of \"deep\" to visit.
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(v.payerEmail, "deep@example.com");
}

TEST(PaymentJournalTest, ADamagedJournalIsKeptAsideAndThePaymentsThatStillReadAreKept) {
    // The entry that reads. Where a case holds it next to a bad one, one payment must survive;
    // where the text cannot be read as a whole, none does.
    const json good = {
        {"paymentId", "PAY-OK"}, {"amount", 50}, {"state", "approved"}, {"account", kPlayer}};
    struct Case {
        const char* what;
        std::string text;
        std::size_t kept;
    };
    // Puts the good entry first and the given one second. with(good) therefore holds the same
    // payment twice, of which one is kept.
    auto with = [&](const json& bad) {
        return json{{"payments", json::array({good, bad})}}.dump();
    };
    const std::vector<Case> cases = {
        {"an amount no button offers",
         with({{"paymentId", "PAY-7"}, {"amount", 7}, {"state", "approved"}, {"account", kPlayer}}),
         1},
        {"the house as the account",
         with(
             {{"paymentId", "PAY-H"}, {"amount", 10}, {"state", "approved"}, {"account", "house"}}),
         1},
        {"a credit whose digits say another amount",
         with({{"paymentId", "PAY-C"},
               {"amount", 10},
               {"state", "approved"},
               {"account", kPlayer},
               {"creditId", "c1"},
               {"creditBody", {{"information", json::array({1, 2, 3})}, {"paymentID", "PAY-C"}}}}),
         1},
        {"the same payment twice", with(good), 1},
        {"nesting too deep", std::string(5000, '[') + std::string(5000, ']'), 0},
        {"not JSON", "{\"payments\": [", 0},
        {"larger than the bound", std::string(PaymentJournal::kMaxFileBytes + 1, ' '), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, so the file set aside is the first one there and gets the
        // number 1.
        testing::TempDir dir;
        engine::DocumentFiles files(dir.path());
        ASSERT_TRUE(files.write(PaymentJournal::kFileName, c.text));
        PaymentJournal journal(files, nullptr);
        journal.load();
        EXPECT_EQ(journal.payments().size(), c.kept);
        EXPECT_TRUE(files.exists(std::string(PaymentJournal::kFileName) + ".broken-1"));
        // Kept aside whole, and what still reads is written anew.
        EXPECT_EQ(files.read(std::string(PaymentJournal::kFileName) + ".broken-1"), c.text);
        // With nothing left to keep, no journal is written: a missing file stands for an empty
        // one.
        EXPECT_EQ(files.exists(PaymentJournal::kFileName), c.kept > 0);
    }
}

}  // namespace
}  // namespace vesk::account
