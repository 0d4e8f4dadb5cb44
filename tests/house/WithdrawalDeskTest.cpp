// Withdrawal through the house on the real test server with real users: a device asks, the house
// debits the whole balance once, stores the operator's request tied to the debit and credits its
// fee, or refuses and says why; one open withdrawal per account; a house killed after any of its
// writes and started again debits each withdrawal once.
#include <memory>
#include <optional>
#include <set>

#include "HouseFixture.h"
#include "account/HouseAnnouncement.h"
#include "account/HouseRequests.h"
#include "account/Ledger.h"
#include "house/House.h"
#include "house/WithdrawalDesk.h"
#include "store/couch/CouchStore.h"

namespace vesk::testing {
namespace {

using nlohmann::json;
namespace requests = account::house;

// A store that dies as a killed house does: once an insert into `collection` is stored, nothing
// more is answered or sent, so the house never learns what it did.
class KilledAfter final : public store::DocumentStore {
    // Held by reference, so the real store must outlive this wrapper.
    store::DocumentStore& inner_;
    std::string collection_;
    // Shared with the callbacks handed to inner_, which may still be called after this object is
    // gone and must then find the flag readable.
    std::shared_ptr<bool> dead_ = std::make_shared<bool>(false);

    // Wraps a callback so that it passes its arguments on only while the house lives. The flag is
    // tested when the answer arrives, not when the request is sent, so requests already under way
    // at the kill go unanswered too. An empty callback is accepted and does nothing.
    template <class F>
    auto alive(F f) {
        return [dead = dead_, f = std::move(f)](auto&&... args) {
            if (!*dead && f) f(std::forward<decltype(args)>(args)...);
        };
    }

  public:
    KilledAfter(store::DocumentStore& inner, std::string collection)
        : inner_(inner), collection_(std::move(collection)) {}
    bool dead() const { return *dead_; }

    // An insert without a given id never triggers the kill, even into `collection_`; only
    // insertDocumentWithId does. A write that is to be a kill point must therefore go through that
    // method.
    void insertDocument(const std::string& db, const std::string& c, const json& body,
                        std::function<void(const store::StoredDocument&)> ok,
                        store::FailureCallback fail) override {
        // After the kill the call is dropped without ok or fail: a failure reported here would let
        // the house react, which a dead process cannot do.
        if (!dead())
            inner_.insertDocument(db, c, body, alive(std::move(ok)), alive(std::move(fail)));
    }
    // Passed on even after the kill, since it has to return a value and stores nothing by itself.
    std::string newDocumentId(const std::string& c) override { return inner_.newDocumentId(c); }
    void insertDocumentWithId(const std::string& db, const std::string& c, const std::string& id,
                              const json& body,
                              std::function<void(const store::StoredDocument&)> ok,
                              store::FailureCallback fail) override {
        if (dead()) return;
        // Worked out before the call, so the callback below needs neither `this` nor the
        // collection's name.
        bool kills = c == collection_;
        // The flag is set in the success callback, when the document is already in the real store,
        // and ok is then left uncalled. That is the hard case for a restart: the write exists but
        // the house never heard of it. A failed insert does not kill, so the house may try again
        // and die on a later success.
        inner_.insertDocumentWithId(
            db, c, id, body,
            [dead = dead_, kills, ok](const store::StoredDocument& d) {
                if (*dead) return;
                if (kills) {
                    *dead = true;
                    return;
                }
                ok(d);
            },
            alive(std::move(fail)));
    }
    void listDocuments(const std::string& db, const std::string& c,
                       std::function<void(const std::vector<store::StoredDocument>&)> ok,
                       store::FailureCallback fail) override {
        if (!dead()) inner_.listDocuments(db, c, alive(std::move(ok)), alive(std::move(fail)));
    }
    void fetchDocument(const std::string& db, const std::string& c, const std::string& id,
                       std::function<void(const store::StoredDocument&)> ok,
                       store::FailureCallback fail) override {
        if (!dead()) inner_.fetchDocument(db, c, id, alive(std::move(ok)), alive(std::move(fail)));
    }
    void findDocuments(const std::string& db, const std::string& c, const std::string& key,
                       const json& value,
                       std::function<void(const std::vector<store::StoredDocument>&)> ok,
                       store::FailureCallback fail) override {
        if (!dead())
            inner_.findDocuments(db, c, key, value, alive(std::move(ok)), alive(std::move(fail)));
    }
    void mergeKeys(const std::string& db, const std::string& c, const std::string& id,
                   const json& keys, std::function<void()> ok,
                   store::FailureCallback fail) override {
        // Merges and removals stop with the kill but never cause it; the kill points are inserts
        // alone.
        if (!dead())
            inner_.mergeKeys(db, c, id, keys, alive(std::move(ok)), alive(std::move(fail)));
    }
    void removeDocument(const std::string& db, const std::string& c, const std::string& id,
                        std::function<void()> ok, store::FailureCallback fail) override {
        if (!dead()) inner_.removeDocument(db, c, id, alive(std::move(ok)), alive(std::move(fail)));
    }
};

// Keeps the house's own store open for crediting accounts and reading results, while each test
// opens further stores as players' devices. Devices, in-process house and test share one engine,
// so nothing moves unless a helper runs it. The name hides house::WithdrawalDesk here, which is
// why the real desk is written with its namespace.
class WithdrawalDesk : public HouseFixture {
  protected:
    void SetUp() override {
        HouseFixture::SetUp();
        // A fatal failure or skip in the base SetUp only returns from that function, so it has to
        // be asked about here before its settings are used.
        if (IsSkipped() || HasFailure()) return;
        houseStore_ = open(house_);
    }

    // Returns null when the store cannot be made, having recorded the error as a test failure; an
    // ASSERT is not possible in a function that returns a value.
    std::unique_ptr<store::DocumentStore> open(const store::StoreSettings& s) {
        std::string error;
        auto store = store::makeCouchStore(s, engine_->http(), *engine_, engine_->log(), &error);
        EXPECT_TRUE(store) << error;
        return store;
    }

    // A house in this process, on `store`, with the withdrawal desk alone.
    std::unique_ptr<house::House> startHouse(store::DocumentStore& store) {
        house::HouseSettings settings;
        settings.pollMs = 200;
        settings.retry = {100, 1000};
        auto h = std::make_unique<house::House>(*engine_, store, settings);
        auto desk = std::make_unique<house::WithdrawalDesk>();
        // Taken before the move hands the desk over. desk_ owns nothing and must not be used once
        // the desk is gone.
        desk_ = desk.get();
        h->addDesk(std::move(desk));
        h->start();
        return h;
    }

    // Posts to the account's ledger with the house's store and runs the engine until it is stored,
    // so a test can rely on the balance afterwards. The ASSERT leaves only this helper; the
    // calling test runs on.
    void credit(const std::string& code, long long amount) {
        bool stored = false;
        account::LedgerAccess access{*houseStore_, random_, &engine_->log()};
        account::postTransaction(
            access,
            account::Posting{amount, code, account::settingsDescription(amount), "EMPTY",
                             std::nullopt},
            [&] { stored = true; });
        ASSERT_TRUE(engine_->runUntil([&] { return stored; }, 20000));
    }

    // Stores a withdrawal ask as the device and returns its document id, which is also the id to
    // look for the answer under. A failure is recorded and gives an empty id.
    std::string ask(store::DocumentStore& device, const std::string& code) {
        std::optional<std::string> id;
        device.insertDocumentWithId(
            "veskDB", requests::kWithdrawalAsks, device.newDocumentId(requests::kWithdrawalAsks),
            {{"accountCode", code}}, [&](const store::StoredDocument& d) { id = d.documentId; },
            [&](const store::StoreFailure& f) {
                ADD_FAILURE() << f.message;
                // Setting an empty id ends the wait below at once instead of after 20 seconds.
                id = "";
            });
        EXPECT_TRUE(engine_->runUntil([&] { return id.has_value(); }, 20000));
        return id.value_or("");
    }

    // The house's answer as the device reads it, once there.
    std::optional<json> answerOf(store::DocumentStore& device, const std::string& askId,
                                 int ms = 30000) {
        std::optional<json> answer;
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!answer && std::chrono::steady_clock::now() < until) {
            // Kept apart from `answer` because a fetch fails as long as the house has not
            // answered: failure ends this round, not the search, and is no test failure.
            bool done = false;
            device.fetchDocument(
                "veskDB", requests::kWithdrawalAnswers, askId,
                [&](const store::StoredDocument& d) {
                    answer = d.body;
                    done = true;
                },
                [&](const store::StoreFailure&) { done = true; });
            engine_->runUntil([&] { return done; }, 20000);
            // The condition is never true, so this just runs the engine for 100 ms between tries.
            // A plain sleep would also halt a house living on this engine, and its answer would
            // never come.
            if (!answer) engine_->runUntil([] { return false; }, 100);
        }
        return answer;
    }

    // Reads a whole collection with the house's rights. A failed listing is recorded as a test
    // failure and returns an empty list.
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
    // The ledger's amounts in the order the store lists them, credits positive and debits
    // negative. An entry whose amount cannot be read becomes -999999, so it spoils a comparison
    // instead of dropping out of it.
    std::vector<long long> amounts(const std::string& account) {
        std::vector<long long> out;
        for (const auto& d : listed(account::ledgerCollection(account)))
            out.push_back(account::amountOfInformation(d.body["information"]).value_or(-999999));
        return out;
    }

    common::RandomGenerator random_;
    std::unique_ptr<store::DocumentStore> houseStore_;
    house::WithdrawalDesk* desk_ = nullptr;
};

TEST_F(WithdrawalDesk, DebitsTheWholeBalanceOnceTiedToTheRequestOrRefusesAndSaysWhy) {
    auto rich = openPlayer(), poor = openPlayer();
    auto richDevice = open(rich), poorDevice = open(poor);
    credit(rich.apiKey, 135);
    credit(poor.apiKey, 99);
    auto house = startHouse(*houseStore_);

    auto withdrawn = answerOf(*richDevice, ask(*richDevice, rich.apiKey));
    ASSERT_TRUE(withdrawn) << "the device sees the house's answer";
    EXPECT_EQ(withdrawn->value("state", ""), "withdrawn");
    EXPECT_EQ(withdrawn->value("amount", 0), 135);
    // Checked without any further waiting, so the debit, the fee and the request must all be
    // stored before the answer is. Of the 135 the whole is debited, and the house's own ledger
    // gains 1.
    EXPECT_EQ(amounts(rich.apiKey), (std::vector<long long>{135, -135}));
    EXPECT_EQ(amounts("house"), (std::vector<long long>{1}));
    auto fee = listed("transactions-house");
    ASSERT_EQ(fee.size(), 1u);
    EXPECT_EQ(fee[0].body.value("description", ""), "account closure service fees");
    auto requestsStored = listed("withdrawalRequest");
    ASSERT_EQ(requestsStored.size(), 1u);
    const json& request = requestsStored[0].body;
    EXPECT_EQ(request.value("accountCode", ""), rich.apiKey);
    EXPECT_EQ(request.value("amount", 0), 135);
    EXPECT_EQ(withdrawn->value("withdrawalId", ""), requestsStored[0].documentId);
    // The request names the very debit that took the balance.
    auto ledger = listed(account::ledgerCollection(rich.apiKey));
    // Fatal, because the lines below index ledger[1]: entry 0 is the credit of 135, entry 1 the
    // debit.
    ASSERT_EQ(ledger.size(), 2u);
    EXPECT_EQ(request.value("debitId", ""), ledger[1].documentId);
    EXPECT_EQ(ledger[1].body.value("description", ""), "account closure");

    struct Case {
        const char* what;
        store::DocumentStore& device;
        std::string code;
        const char* reason;
    };
    // Funded again while the first request is unpaid: one open withdrawal per account.
    credit(rich.apiKey, 500);
    // The rich account holds 135 - 135 + 500 = 500 by now, so its refusal cannot be about the
    // balance. The poor one, with 99, is one short of the limit.
    for (const Case& c : {Case{"below 100", *poorDevice, poor.apiKey, "below 100"},
                          Case{"one open", *richDevice, rich.apiKey, "on its way"}}) {
        auto refused = answerOf(c.device, ask(c.device, c.code));
        ASSERT_TRUE(refused) << c.what;
        EXPECT_EQ(refused->value("state", ""), "refused") << c.what;
        EXPECT_NE(refused->value("reason", "").find(c.reason), std::string::npos) << *refused;
    }
    // A refusal must leave no trace in the ledgers and add no request: the 500 stays where it is.
    EXPECT_EQ(amounts(poor.apiKey), (std::vector<long long>{99}));
    EXPECT_EQ(amounts(rich.apiKey), (std::vector<long long>{135, -135, 500}));
    EXPECT_EQ(listed("withdrawalRequest").size(), 1u);
    EXPECT_EQ(house->open(), 0u);
}

TEST_F(WithdrawalDesk, TwoInstallationsOfOneAccountAskingAtOnceMakeOneRequest) {
    auto player = openPlayer();
    auto first = open(player), second = open(player);
    credit(player.apiKey, 240);
    // Both asks are stored before the house starts, so it finds the two of them waiting together.
    std::string a = ask(*first, player.apiKey), b = ask(*second, player.apiKey);
    auto house = startHouse(*houseStore_);
    auto one = answerOf(*first, a), other = answerOf(*second, b);
    ASSERT_TRUE(one && other);
    // Either ask may win, so the states are compared without regard to which device got which.
    std::multiset<std::string> states{one->value("state", ""), other->value("state", "")};
    EXPECT_EQ(states, (std::multiset<std::string>{"refused", "withdrawn"}));
    EXPECT_EQ(amounts(player.apiKey), (std::vector<long long>{240, -240}));
    EXPECT_EQ(listed("withdrawalRequest").size(), 1u);
    EXPECT_EQ(amounts("house"), (std::vector<long long>{1}));
}

TEST_F(WithdrawalDesk, AHouseKilledAfterAnyOfItsWritesAndStartedAgainDebitsOnce) {
    // One round for each collection the house inserts into: the kill comes right after that insert
    // is stored. "transactions-" is completed below with the player's API key, and
    // "transactions-house" is the fee's ledger.
    for (const char* killedAfter : {"withdrawalJournal", "debitClaim", "transactions-",
                                    "withdrawalRequest", "transactions-house"}) {
        SCOPED_TRACE(killedAfter);
        // A new player each round, since the withdrawal left open by the round before would get a
        // second ask refused.
        auto player = openPlayer();
        auto device = open(player);
        credit(player.apiKey, 150);
        std::string collection = killedAfter;
        if (collection == "transactions-") collection += player.apiKey;
        std::string id = ask(*device, player.apiKey);
        {
            // Declared before the house, so it is destroyed after it, even when the ASSERT below
            // leaves the block early.
            KilledAfter dying(*houseStore_, collection);
            auto house = startHouse(dying);
            // Proves that the house really reached this write; without it a collection never
            // written to would pass as survived.
            ASSERT_TRUE(engine_->runUntil([&] { return dying.dead(); }, 30000));
            house.reset();
            engine_->runUntil([] { return false; }, 300);  // answers on their way find it gone
        }
        // The new house gets the real store and nothing from the old one's memory, so it can
        // finish the withdrawal only from what was stored before the kill.
        auto again = startHouse(*houseStore_);
        auto answer = answerOf(*device, id);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->value("state", ""), "withdrawn");
        EXPECT_EQ(amounts(player.apiKey), (std::vector<long long>{150, -150}));
        // Requests from earlier rounds are still in the collection, so only this player's are
        // counted.
        std::size_t mine = 0;
        for (const auto& r : listed("withdrawalRequest"))
            mine += r.body.value("accountCode", "") == player.apiKey;
        EXPECT_EQ(mine, 1u);
    }
    // Five rounds, one fee of 1 each: a restart that credited the fee twice, or lost it, would
    // show here.
    EXPECT_EQ(amounts("house"), (std::vector<long long>{1, 1, 1, 1, 1}));
}

// The same withdrawal with the house as a separate process, reached only through the store and its
// log.
TEST_F(WithdrawalDesk, ThroughTheHousesOwnProgram) {
    auto player = openPlayer();
    auto device = open(player);
    // Exactly 100, the lowest balance that is paid out; 99 is refused in the first test.
    credit(player.apiKey, 100);
    HouseProcess house(houseArgs(), dir_ / "house.log");
    ASSERT_TRUE(house.logged("house: ready")) << house.log();
    // The announcement has its own log line, and presence is read only after it; the ready line
    // alone does not show that devices can see the house.
    ASSERT_TRUE(house.logged("house: announced in the store")) << house.log();
    // Empty until the read has answered, so "no house" and "no answer yet" stay apart.
    std::optional<bool> present;
    account::readHousePresence(*device, "veskDB", [&](bool p) { present = p; });
    ASSERT_TRUE(engine_->runUntil([&] { return present.has_value(); }, 20000));
    EXPECT_TRUE(*present) << "devices see the house";
    auto answer = answerOf(*device, ask(*device, player.apiKey));
    ASSERT_TRUE(answer) << house.log();
    EXPECT_EQ(answer->value("state", ""), "withdrawn");
    EXPECT_EQ(amounts(player.apiKey), (std::vector<long long>{100, -100}));
    // A player may not answer for the house, nor forge the journal.
    std::optional<bool> forged;
    // The body names the player's own account, so the write has to be refused even when a player
    // answers only about itself. Success and failure both set `forged`, which ends the wait either
    // way.
    device->insertDocumentWithId(
        "veskDB", requests::kWithdrawalAnswers, "x-1", {{"accountCode", player.apiKey}},
        [&](const store::StoredDocument&) { forged = true; },
        [&](const store::StoreFailure&) { forged = false; });
    ASSERT_TRUE(engine_->runUntil([&] { return forged.has_value(); }, 20000));
    EXPECT_FALSE(*forged);
    house.signal(SIGTERM);
    EXPECT_EQ(house.waitExit(10000), 0);
}

}  // namespace
}  // namespace vesk::testing
