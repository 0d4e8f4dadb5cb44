// Withdrawing the balance from the settings screen: one debit of the balance the ledger holds at
// the tap, the house's fee, the operator's request, and the screen at 0 with its two lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "MoneyFixture.h"
#include "account/DebitClaim.h"
#include "account/GameMoney.h"
#include "store/sqlite/SqliteConnection.h"

namespace vesk::testing {
namespace {

// Runs withdrawals against real stores and judges them by reading the stored documents back,
// beside what the screen shows. A test starts the game with startMoney, funds the ledger with
// post, enters the settings and taps; simulated time then has to advance before anything is
// stored. The withdrawal goes from a claim to the debit, and from there to the fee and the
// request, which are sent from a queue of postings. WithdrawalFaults breaks one of these steps
// through a control shared with the store, and its helpers check that the whole still happened
// once.
struct WithdrawalOnBoth : MoneyFixture, ::testing::WithParamInterface<Backend> {};
// Tests on this fixture start SQLite themselves and so need no backend parameter.
struct Withdrawal : MoneyFixture {};

// Keeps the requests of one account, because on a shared server the collection can hold those of
// other accounts too. A body without an account code is read as having an empty one.
std::vector<nlohmann::json> requestsOf(const std::vector<store::StoredDocument>& docs,
                                       const std::string& accountCode) {
    std::vector<nlohmann::json> out;
    for (const auto& d : docs)
        if (d.body.value("accountCode", "") == accountCode) out.push_back(d.body);
    return out;
}

TEST_P(WithdrawalOnBoth, AWithdrawalOf135PaysTheHouseItsFeeAndLeavesTheScreenAtZero) {
    startMoney(GetParam());
    // A skip raised inside startMoney ends that helper but not the test, so the test has to return
    // by itself before it touches a device that may not be there.
    if (IsSkipped()) return;
    const std::string code = d->globals().accountCode;
    post(135);
    // Counted before the tap, so that the fee is checked as growth by one entry and not as a
    // total.
    const std::size_t houseBefore = ledger("house").size();
    enterSettings();
    ASSERT_DOUBLE_EQ(alpha("withdrawBalanceBtn"), 1);
    ASSERT_DOUBLE_EQ(alpha("withdrawBalance"), 1);

    // This taps the label; most other tests tap the button behind it. Either one starts the
    // withdrawal.
    tapAndRun("withdrawBalance", 1500);

    auto own = ownLedger();
    ASSERT_EQ(own.size(), 2u);
    EXPECT_EQ(own[1].amount, -135);
    EXPECT_EQ(own[1].description, "account closure");
    EXPECT_EQ(own[1].payerEmailID, "EMPTY");  // no funding in this run
    EXPECT_FALSE(own[1].paymentID.has_value());
    auto house = ledger("house");
    ASSERT_EQ(house.size(), houseBefore + 1);
    EXPECT_EQ(house.back().amount, 1);
    EXPECT_EQ(house.back().description, "account closure service fees");
    auto requests = requestsOf(documents("withdrawalRequest"), code);
    ASSERT_EQ(requests.size(), 1u);
    // The request names the full 135. The fee of 1 is booked in the house's ledger alone and is
    // not taken from the player, whose two entries are 135 and -135.
    EXPECT_EQ(requests[0], (nlohmann::json{{"accountCode", code}, {"amount", 135}}));

    EXPECT_EQ(d->globals().accountBalance, 0);
    EXPECT_EQ(glyphs("accountBalance"), glyphFiles("______0"));
    EXPECT_DOUBLE_EQ(alpha("withdrawBalanceBtn"), 0);
    EXPECT_DOUBLE_EQ(alpha("withdrawBalance"), 0);
    auto* line1 = d->stage().findAs<engine::Text>("withdrawBalanceLine1");
    auto* line2 = d->stage().findAs<engine::Text>("withdrawBalanceLine2");
    ASSERT_TRUE(line1 && line2);
    EXPECT_EQ(line1->text, "Please allow up to 7 days");
    EXPECT_EQ(line2->text, "to recieve your balance through PayPal");
    const double u = 5;
    // With units of 5 pixels the lines stand centred at x 640, the first at 720 - 80 = 640 and the
    // second at 720 - 40 = 680.
    EXPECT_DOUBLE_EQ(line1->x, 640);
    EXPECT_DOUBLE_EQ(line1->y, 720 - 16 * u);
    EXPECT_DOUBLE_EQ(line2->y, 720 - 8 * u);
    EXPECT_DOUBLE_EQ(line2->alpha, 1);

    // The button stays away for the visit; the next entry finds 0 in the ledger.
    EXPECT_FALSE(engine().tapView("withdrawBalanceBtn"));
    tapAndRun("homeBtn");
    enterSettings();
    EXPECT_EQ(glyphs("accountBalance"), glyphFiles("______0"));
    EXPECT_DOUBLE_EQ(alpha("withdrawBalanceBtn"), 0);
    // The two lines belong to the visit on which the withdrawal was made; a new entry builds the
    // screen without them.
    EXPECT_EQ(view("withdrawBalanceLine1"), nullptr);
    EXPECT_EQ(ownLedger().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Stores, WithdrawalOnBoth,
                         ::testing::Values(Backend::Sqlite, Backend::Couch), backendName);

// The store fails, or stores and loses the answer, at one step of the withdrawal: in the end the
// debit, the fee and the request are each stored exactly once, or nothing is.
struct WithdrawalFaults : MoneyFixture, ::testing::WithParamInterface<Backend> {
    // The test sets its failure rules here while the game is running. Tests that loop over cases
    // put in a new control before each start(), so that neither rules nor counts of the previous
    // case carry over.
    std::shared_ptr<FlakyStore::Control> control = std::make_shared<FlakyStore::Control>();
    std::string code;
    std::size_t houseBefore = 0;

    // The control has to be in place before startMoney, which opens the store. Callers check
    // IsSkipped() again after this, as the return below leaves only start().
    void start() {
        storeControl = control;
        startMoney(GetParam());
        if (IsSkipped()) return;
        code = d->globals().accountCode;
        houseBefore = ledger("house").size();  // the shared server's house has others' fees
    }
    // The game closed and opened again on the same folder, its store healthy now.
    void reopen() {
        // A new control drops the failure rules, so the reopened game can reach its store. The
        // flag goes back to false afterwards so that a start() for the next case is not taken for
        // another reopening.
        control = std::make_shared<FlakyStore::Control>();
        storeControl = control;
        sameFolder = true;
        startMoney(GetParam());
        sameFolder = false;
    }
    // Depends on `code`, so it names the right collection only after start().
    std::string own() const { return account::ledgerCollection(code); }

    // A second installation of the same account: a copy of the first one's documents folder
    // (the store file left out: both use one store), its own app, queue and settings screen.
    std::unique_ptr<TestDevice> twin;
    std::shared_ptr<ScriptedSheet> twinSheet = std::make_shared<ScriptedSheet>();
    std::filesystem::path twinDocs;

    // Call this before the tap: the copy then holds the account but no trace of the withdrawal,
    // and the second installation can learn of that only from the store.
    void copyFolderForTwin() {
        twinDocs = dir / "twin";
        std::filesystem::create_directories(twinDocs);
        for (const auto& entry : std::filesystem::directory_iterator(docs)) {
            // Matching the beginning of the name also leaves out the side files SQLite may keep
            // next to the database, such as a journal.
            if (entry.path().filename().string().rfind("store.sqlite", 0) == 0) continue;
            std::filesystem::copy(entry.path(), twinDocs / entry.path().filename(),
                                  std::filesystem::copy_options::recursive);
        }
    }
    // Needs copyFolderForTwin first. The twin's engine joins the same clock, so both installations
    // move forward together. Its options carry no control, so the failure rules of the first
    // installation do not reach it.
    void startTwin() {
        DeviceOptions o;
        o.documents = twinDocs;
        // With SQLite the address is the file in the first device's folder, which makes both
        // installations write to one database.
        o.storeAddress = GetParam() == Backend::Couch
                             ? CouchServer::shared().address()
                             : "sqlite:" + (dir / "device1" / "store.sqlite").string();
        o.settings = buildSettings;
        o.assembly.paymentSheet = [this](app::App& app) {
            twinSheet->engine = &app.engine();
            return twinSheet;
        };
        twin = std::make_unique<TestDevice>(std::move(o));
        twin->app().start();
        clock->add(twin->engine());
        clock->advance(100);
        ASSERT_EQ(twin->globals().accountCode, code);
        ASSERT_TRUE(twin->app().gotoScene("settings"));
        clock->advance(1200);
    }
    // The first installation is killed: nothing of it runs again.
    void kill() {
        // The engine leaves the clock before the device is destroyed, otherwise the next advance
        // would run an engine that is gone. `d` is null from here until a test puts another device
        // in its place.
        clock->remove(engine());
        d.reset();
    }
    std::vector<std::string> debitIds() {
        std::vector<std::string> ids;
        for (const auto& doc : documents(own()))
            if (account::amountOfInformation(doc.body["information"]).value_or(0) < 0)
                ids.push_back(doc.documentId);
        return ids;
    }

    int debits() {
        int n = 0;
        for (const auto& e : ownLedger())
            if (e.amount < 0) ++n;
        return n;
    }
    // Expects a ledger that held exactly `amount` before the tap: after funding with 150 the
    // entries are 150 and -150, and their sum is 0. The fee is measured against houseBefore. The
    // queue has to be empty as well, so let enough time pass first; only the queue of `d` is
    // looked at, and a twin's needs its own check.
    void expectWithdrawnOnce(long long amount) {
        auto entries = ownLedger();
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(debits(), 1);
        EXPECT_EQ(entries.back().amount, -amount);
        EXPECT_EQ(account::sumOfLedger(documents(own())), 0);
        auto house = ledger("house");
        EXPECT_EQ(house.size(), houseBefore + 1);
        auto requests = requestsOf(documents("withdrawalRequest"), code);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0]["amount"], amount);
        EXPECT_EQ(d->app().ledger().postings->unfinishedChains(), 0u);
        EXPECT_EQ(d->app().ledger().postings->unknownPostings(), 0u);
    }
};

TEST_P(WithdrawalFaults, ARequestTheStoreRefusesOrWhoseAnswerIsLostIsStoredOnce) {
    start();
    if (IsSkipped()) return;
    post(135);
    enterSettings();
    int attempts = 0;
    control->failWhen = [&](StoreOp op, const std::string& collection) {
        // The counter stands last in the condition, so it grows only for inserts of a request.
        // Attempts 1 and 2 are refused here.
        return op == StoreOp::insert && collection == "withdrawalRequest" && ++attempts <= 2;
    };
    control->loseAnswerWhen = [&](const std::string& collection) {
        // Attempt 3 is stored but its answer is lost, so the sender has to try a fourth time. That
        // repeat must not leave a second request.
        return collection == "withdrawalRequest" && attempts == 3;
    };
    tapAndRun("withdrawBalanceBtn", 1500);
    // The screen already shows 0 while the request is still being retried: it follows the debit
    // and does not wait for what comes after.
    EXPECT_EQ(glyphs("accountBalance"), glyphFiles("______0"));
    EXPECT_NE(view("withdrawBalanceLine2"), nullptr);
    ASSERT_TRUE(clock->advanceUntil(
        [&] { return d->app().ledger().postings->unfinishedChains() == 0; }, 30000));
    EXPECT_GE(attempts, 4);
    expectWithdrawnOnce(135);
}

TEST_P(WithdrawalFaults, ADebitWhoseOutcomeIsUnknownIsLookedForAndNeverSentTwice) {
    struct Case {
        const char* name;
        bool stored;   // the debit reaches the store, its answer is lost
        bool canLook;  // the store answers the look for it
    };
    for (Case c : {Case{"stored, found", true, true}, Case{"refused, not found", false, true},
                   Case{"stored, the store cannot say", true, false},
                   Case{"refused, the store cannot say", false, false}}) {
        SCOPED_TRACE(c.name);
        control = std::make_shared<FlakyStore::Control>();
        start();
        if (IsSkipped()) return;
        post(140);
        enterSettings();
        // Both rules read this flag by reference, so clearing it further down heals the store
        // without replacing the rules.
        bool broken = true;
        control->failWhen = [&](StoreOp op, const std::string& collection) {
            if (!broken || collection != own()) return false;
            // The insert fails when the case says the debit is not stored, and the look for it
            // fails when the store cannot say.
            return (op == StoreOp::insert && !c.stored) || (op == StoreOp::fetch && !c.canLook);
        };
        control->loseAnswerWhen = [&](const std::string& collection) {
            return broken && collection == own();
        };
        tapAndRun("withdrawBalanceBtn", 3000);
        if (c.stored && c.canLook) {
            // As on a confirmed debit.
            EXPECT_EQ(glyphs("accountBalance"), glyphFiles("______0"));
            EXPECT_NE(view("withdrawBalanceLine1"), nullptr);
            clock->advance(2000);
            expectWithdrawnOnce(140);
            continue;
        }
        // In the other three cases the screen keeps 140 and offers no confirmation, even where the
        // debit is already in the ledger and only its answer and the look for it failed.
        EXPECT_EQ(glyphs("accountBalance"), glyphFiles("____140"));
        EXPECT_EQ(view("withdrawBalanceLine1"), nullptr);
        EXPECT_EQ(debits(), c.stored ? 1 : 0);
        EXPECT_TRUE(requestsOf(documents("withdrawalRequest"), code).empty());
        if (!c.canLook) {
            // While the store still cannot say, a tap debits nothing.
            tapAndRun("withdrawBalanceBtn", 3000);
            EXPECT_EQ(debits(), c.stored ? 1 : 0);
            EXPECT_EQ(d->app().ledger().postings->unknownPostings(), 1u);
        }
        broken = false;
        // With the store healthy, one more tap settles each case: a debit that was stored is found
        // and taken as this withdrawal's, one that was refused is written now. Both end with a
        // single -140.
        tapAndRun("withdrawBalanceBtn", 3000);
        EXPECT_EQ(glyphs("accountBalance"), glyphFiles("______0"));
        EXPECT_DOUBLE_EQ(alpha("withdrawBalanceBtn"), 0);
        clock->advance(2000);
        expectWithdrawnOnce(140);
    }
}

TEST_P(WithdrawalFaults, AGameClosedMidWithdrawalFinishesItAtTheNextStart) {
    struct Case {
        const char* name;
        bool debitUnknown;  // closed while nobody knows whether the debit is stored
    };
    for (Case c : {Case{"debit unknown", true}, Case{"request unsent", false}}) {
        SCOPED_TRACE(c.name);
        control = std::make_shared<FlakyStore::Control>();
        start();
        if (IsSkipped()) return;
        post(120);
        enterSettings();
        control->failWhen = [&](StoreOp op, const std::string& collection) {
            // In the first case the debit is stored, but its answer is lost and looking for it
            // fails. In the second the debit is confirmed and only the request is refused. Either
            // way the game closes with one debit and no request.
            if (c.debitUnknown) return op == StoreOp::fetch && collection == own();
            return op == StoreOp::insert && collection == "withdrawalRequest";
        };
        control->loseAnswerWhen = [&](const std::string& collection) {
            return c.debitUnknown && collection == own();
        };
        tapAndRun("withdrawBalanceBtn", 3000);
        EXPECT_EQ(debits(), 1);
        EXPECT_TRUE(requestsOf(documents("withdrawalRequest"), code).empty());

        // No tap follows. The reopened game has to finish the withdrawal from what its folder and
        // the store hold.
        reopen();
        ASSERT_TRUE(clock->advanceUntil(
            [&] {
                auto& q = *d->app().ledger().postings;
                // Both counts have to reach 0: no chain with steps left, and no posting whose
                // outcome is still open.
                return q.unfinishedChains() == 0 && q.unknownPostings() == 0;
            },
            10000));
        clock->advance(500);
        expectWithdrawnOnce(120);
        enterSettings();
        EXPECT_EQ(glyphs("accountBalance"), glyphFiles("______0"));
        EXPECT_DOUBLE_EQ(alpha("withdrawBalanceBtn"), 0);
    }
}

TEST_P(WithdrawalFaults, TwoInstallationsOfOneAccountTappingAtOncePayOutOnce) {
    start();
    if (IsSkipped()) return;
    post(150);
    copyFolderForTwin();
    enterSettings();
    startTwin();
    // Both screens offer the full 150, so each installation would pay it out if nothing in the
    // store held one of them back.
    ASSERT_DOUBLE_EQ(alpha("withdrawBalanceBtn"), 1);
    ASSERT_DOUBLE_EQ(twin->view("withdrawBalanceBtn")->alpha, 1);

    ASSERT_TRUE(engine().tapView("withdrawBalanceBtn"));
    // No time passes between the two taps, so neither installation has seen anything of the
    // other's withdrawal when its own begins.
    ASSERT_TRUE(twin->engine().tapView("withdrawBalanceBtn"));
    clock->advance(3000);

    expectWithdrawnOnce(150);
    EXPECT_EQ(twin->app().ledger().postings->unfinishedChains(), 0u);
    EXPECT_EQ(twin->app().ledger().postings->unknownPostings(), 0u);
    // Both screens say the one withdrawal is on its way.
    for (TestDevice* device : {d.get(), twin.get()}) {
        EXPECT_EQ(device->globals().accountBalance, 0);
        EXPECT_NE(device->view("withdrawBalanceLine1"), nullptr);
    }
}

TEST_P(WithdrawalFaults, AClaimLeftByAGameKilledBeforeItsDebitIsFinishedOnceByTheNextTap) {
    start();
    if (IsSkipped()) return;
    post(130);
    copyFolderForTwin();
    enterSettings();
    // The claim is stored; the game is killed while its debit is on the way, before any store
    // has it.
    control->failWhen = [&](StoreOp op, const std::string& collection) {
        return op == StoreOp::insert && collection == own();
    };
    // Inserts are counted even when they are refused. The count going up therefore marks the
    // moment the debit is sent, by which time the claim has been stored.
    const int sent = control->count(StoreOp::insert, own());
    ASSERT_TRUE(engine().tapView("withdrawBalanceBtn"));
    ASSERT_TRUE(
        clock->advanceUntil([&] { return control->count(StoreOp::insert, own()) > sent; }, 3000));
    auto claims = documents(account::kDebitClaimCollection);
    auto claim = std::find_if(claims.begin(), claims.end(), [&](const store::StoredDocument& c) {
        return c.body.value("accountCode", "") == code;
    });
    ASSERT_NE(claim, claims.end());
    // The claim carries the id of the debit it stands for. Whoever finishes the withdrawal uses
    // that id, so a debit sent by both installations would still be one document.
    const std::string claimedDebit = claim->body["debit"]["id"];
    kill();

    // The other installation's tap finds the claim and makes that same withdrawal.
    startTwin();
    // The fixture's helpers work through `d`, so the surviving installation takes that place.
    d = std::move(twin);
    // Nothing was debited before the kill, so the debit found after the tap is the second
    // installation's work.
    ASSERT_TRUE(debitIds().empty());
    tapAndRun("withdrawBalanceBtn", 3000);
    EXPECT_EQ(debitIds(), std::vector<std::string>{claimedDebit});
    EXPECT_EQ(account::sumOfLedger(documents(own())), 0);
    auto requests = requestsOf(documents("withdrawalRequest"), code);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["amount"], 130);
    EXPECT_EQ(ledger("house").size(), houseBefore + 1);
    EXPECT_NE(view("withdrawBalanceLine1"), nullptr);
    EXPECT_EQ(d->globals().accountBalance, 0);
}

TEST_P(WithdrawalFaults, ADamagedClaimUnderTheLedgersIdIsPassedOver) {
    start();
    if (IsSkipped()) return;
    post(110);
    // The id is worked out from the account and its ledger as it stands, here a single entry of
    // 110. No posting may come between this and the tap, or the withdrawal would look under
    // another id and miss the damaged claim.
    const std::string id = account::debitClaimId(code, account::readLedger(documents(own())), 0);
    bool stored = false;
    d->app().store().insertDocumentWithId(
        app::kDatabase, account::kDebitClaimCollection, id,
        {{"accountCode", code}, {"debit", "not a posting"}},
        [&](const store::StoredDocument&) { stored = true; }, [](const store::StoreFailure&) {});
    // The insert answers later, and the claim has to be in the store before the tap for the
    // withdrawal to meet it.
    ASSERT_TRUE(clock->advanceUntil([&] { return stored; }, 5000));
    enterSettings();
    tapAndRun("withdrawBalanceBtn", 3000);
    expectWithdrawnOnce(110);
}

TEST_P(WithdrawalFaults, AStakeTakenDuringAWithdrawalNeverTakesWhatTheWithdrawalTook) {
    // This player withdraws 115 while the claimant of a staked game posts the stakes, this
    // player's among them, starting at every point of the withdrawal: before its claim, while it
    // holds the claim, while its debit is on the way, after it.
    for (int frames : {0, 2, 4, 6, 8, 10, 12, 16}) {
        SCOPED_TRACE(frames);
        control = std::make_shared<FlakyStore::Control>();
        start();
        if (IsSkipped()) return;
        std::string claimant = code;
        // Changes the first digit to get a different account code of the same form: a leading 4
        // becomes 5, a leading 9 becomes 1.
        claimant[0] = claimant[0] == '9' ? '1' : static_cast<char>(claimant[0] + 1);
        // A stake of 15 taken first leaves exactly 100, the smallest balance that is still paid
        // out. With less, the withdrawal would take nothing and the single request expected below
        // would be missing.
        post(115);
        post(50, claimant);
        // Each round has its own game id, by which the stake is recognised in the ledger's
        // descriptions.
        const std::string gameID = "game-15:" + std::to_string(frames);
        enterSettings();
        ASSERT_TRUE(engine().tapView("withdrawBalanceBtn"));  // it reads the ledger 160 ms on
        for (int i = 0; i < frames; ++i)
            clock->frame();
        bool staked = false;
        std::string refused;
        account::postStakes(
            d->app().ledger(), 15, claimant, code, gameID, [&] { staked = true; },
            [&](const std::string& why) { refused = why; });
        ASSERT_TRUE(clock->advanceUntil([&] { return staked || !refused.empty(); }, 10000));
        clock->advance(2000);

        long long withdrawn = 0;
        int stakes = 0;
        for (const auto& e : ownLedger()) {
            // The closing debit is negative, so subtracting it gives the amount paid out as a
            // positive number.
            if (e.description == "account closure") withdrawn -= e.amount;
            if (e.description == "Game ID: " + gameID) ++stakes;
        }
        EXPECT_EQ(account::sumOfLedger(documents(own())), 0);
        EXPECT_EQ(stakes, staked ? 1 : 0);
        // Either order is allowed, but no mixture: with the stake the ledger reads 115 - 15 - 100
        // = 0, without it 115 - 115 = 0. A sum below zero would mean that both took the same
        // money.
        EXPECT_EQ(withdrawn, staked ? 100 : 115);
        auto requests = requestsOf(documents("withdrawalRequest"), code);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0]["amount"], withdrawn);
        // Refused, the claimant's stake and the house's receipt went back.
        EXPECT_EQ(account::sumOfLedger(documents(account::ledgerCollection(claimant))),
                  staked ? 35 : 50);
    }
}

TEST_P(WithdrawalFaults, AStakeTheBalanceDoesNotCoverMovesNoMoney) {
    struct Case {
        const char* name;
        long long claimantFunds, posterFunds;
    };
    // One of the two accounts holds 10 against a stake of 15. This player is the claimant here,
    // unlike in the test above, so each side's shortage is tried in turn.
    for (Case c : {Case{"the claimant's own", 10, 50}, Case{"the poster's", 50, 10}}) {
        SCOPED_TRACE(c.name);
        control = std::make_shared<FlakyStore::Control>();
        start();
        if (IsSkipped()) return;
        std::string poster = code;
        poster[0] = poster[0] == '9' ? '1' : static_cast<char>(poster[0] + 1);
        post(c.claimantFunds);
        post(c.posterFunds, poster);
        // Sums are compared and not the number of entries, because a stake that was posted and
        // given back may leave a pair of entries that cancel out.
        const long long houseHeld = account::sumOfLedger(documents("transactions-house"));
        std::string refused;
        bool staked = false;
        account::postStakes(
            d->app().ledger(), 15, code, poster, "game-15:short", [&] { staked = true; },
            [&](const std::string& why) { refused = why; });
        ASSERT_TRUE(clock->advanceUntil([&] { return staked || !refused.empty(); }, 10000));
        EXPECT_FALSE(staked);
        EXPECT_NE(refused.find("does not cover 15"), std::string::npos) << refused;
        EXPECT_EQ(account::sumOfLedger(documents(own())), c.claimantFunds);
        EXPECT_EQ(account::sumOfLedger(documents(account::ledgerCollection(poster))),
                  c.posterFunds);
        EXPECT_EQ(account::sumOfLedger(documents("transactions-house")), houseHeld);
    }
}

TEST_P(WithdrawalFaults, TheRequestIsStoredWhileTheStoreRefusesTheHousesFee) {
    start();
    if (IsSkipped()) return;
    post(160);
    enterSettings();
    bool refuseFee = true;
    control->failWhen = [&](StoreOp op, const std::string& collection) {
        // Only the fee is refused. The request has to be stored all the same, so a house ledger
        // that cannot be written does not hold up the player's payout.
        return refuseFee && op == StoreOp::insert && collection == "transactions-house";
    };
    tapAndRun("withdrawBalanceBtn", 3000);
    EXPECT_EQ(debitIds().size(), 1u);
    auto requests = requestsOf(documents("withdrawalRequest"), code);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["amount"], 160);
    EXPECT_EQ(ledger("house").size(), houseBefore);
    EXPECT_EQ(d->app().ledger().postings->unfinishedChains(), 1u);  // the fee, still being sent

    refuseFee = false;
    // The fee is sent again by the queue without another tap. The limit of two minutes leaves room
    // for the pauses between attempts.
    ASSERT_TRUE(clock->advanceUntil(
        [&] { return d->app().ledger().postings->unfinishedChains() == 0; }, 120000));
    expectWithdrawnOnce(160);
}

INSTANTIATE_TEST_SUITE_P(Stores, WithdrawalFaults,
                         ::testing::Values(Backend::Sqlite, Backend::Couch), backendName);

TEST_F(Withdrawal, TheButtonIsOfferedFrom100AndNeverAt99) {
    for (long long balance : {99LL, 100LL}) {
        startMoney(Backend::Sqlite);
        post(balance);
        enterSettings();
        EXPECT_DOUBLE_EQ(alpha("withdrawBalanceBtn"), balance >= 100 ? 1 : 0) << balance;
        // A hidden button does not take the tap, so at 99 the ledger keeps its one deposit, while
        // at 100 the debit makes it two entries.
        EXPECT_EQ(engine().tapView("withdrawBalanceBtn"), balance >= 100) << balance;
        clock->advance(1000);
        EXPECT_EQ(ownLedger().size(), balance >= 100 ? 2u : 1u) << balance;
    }
}

TEST_F(Withdrawal, TappingAgainBeforeTheDebitIsStoredPostsNothingMore) {
    startMoney(Backend::Sqlite);
    post(150);
    enterSettings();
    // The four taps fall at 0, 50, 170 and 270 ms. Whether the later ones are accepted is left
    // open; what counts is that one debit, one request and one fee result.
    ASSERT_TRUE(engine().tapView("withdrawBalanceBtn"));
    clock->advance(50);  // during the feedback
    engine().tapView("withdrawBalance");
    clock->advance(120);  // the feedback is over: the balance is being read and debited
    engine().tapView("withdrawBalanceBtn");
    clock->advance(100);
    engine().tapView("withdrawBalanceBtn");  // the button is fading out
    clock->advance(1500);
    auto own = ownLedger();
    ASSERT_EQ(own.size(), 2u);
    EXPECT_EQ(own[1].amount, -150);
    EXPECT_EQ(requestsOf(documents("withdrawalRequest"), d->globals().accountCode).size(), 1u);
    EXPECT_EQ(ledger("house").size(), 1u);
}

TEST_F(Withdrawal, AStakeTakenSinceTheScreenWasEnteredIsNotPaidOutAgain) {
    struct Case {
        long long stake;
        long long withdrawn;  // 0: nothing, the ledger holds too little now
        const char* shown;
    };
    // The amount comes from the ledger at the tap, not from the 135 on the screen. After a stake
    // of 15 the remaining 120 is paid out; after 45 the remaining 90 is below 100, so nothing is
    // debited, the button goes and the screen is corrected to 90.
    for (Case c : {Case{15, 120, "______0"}, Case{45, 0, "_____90"}}) {
        SCOPED_TRACE(c.stake);
        startMoney(Backend::Sqlite);
        post(135);
        enterSettings();
        ASSERT_EQ(glyphs("accountBalance"), glyphFiles("____135"));
        post(-c.stake);  // a live game's stake, posted by the claimant's device
        tapAndRun("withdrawBalanceBtn", 1500);
        auto own = ownLedger();
        auto requests = requestsOf(documents("withdrawalRequest"), d->globals().accountCode);
        if (c.withdrawn) {
            ASSERT_EQ(own.size(), 3u);
            EXPECT_EQ(own[2].amount, -c.withdrawn);
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_EQ(requests[0]["amount"], c.withdrawn);
            EXPECT_EQ(account::sumOfLedger(
                          documents(account::ledgerCollection(d->globals().accountCode))),
                      0);
        } else {
            EXPECT_EQ(own.size(), 2u);
            EXPECT_TRUE(requests.empty());
            EXPECT_DOUBLE_EQ(alpha("withdrawBalanceBtn"), 0);
        }
        EXPECT_EQ(glyphs("accountBalance"), glyphFiles(c.shown));
    }
}

TEST_F(Withdrawal, ADebitTheStoreRefusesLeavesEverythingAsItWasAndMayBeTriedAgain) {
    startMoney(Backend::Sqlite);
    post(120);
    enterSettings();
    {
        // Another process holds the store's write lock: reads go on, the debit cannot be written.
        store::sqlite::Error error;
        auto other = store::sqlite::Connection::open((docs / "store.sqlite").string(), &error);
        ASSERT_TRUE(other) << error.message;
        ASSERT_TRUE(other->exec("BEGIN EXCLUSIVE", &error)) << error.message;
        tapAndRun("withdrawBalanceBtn", 1500);
        EXPECT_EQ(ownLedger().size(), 1u);
        // The lock has to be given up before the second tap below, which is expected to succeed.
        EXPECT_TRUE(other->exec("ROLLBACK", &error)) << error.message;
    }
    // The refusal is certain here, so the visit goes on as before: balance and button stay and no
    // request is made.
    EXPECT_EQ(d->globals().accountBalance, 120);
    EXPECT_EQ(glyphs("accountBalance"), glyphFiles("____120"));
    EXPECT_DOUBLE_EQ(alpha("withdrawBalanceBtn"), 1);
    EXPECT_EQ(view("withdrawBalanceLine1"), nullptr);
    EXPECT_TRUE(documents("withdrawalRequest").empty());

    tapAndRun("withdrawBalanceBtn", 1500);
    auto own = ownLedger();
    // Two entries after the second tap also show that the refused debit was not kept and sent
    // later beside the new one.
    ASSERT_EQ(own.size(), 2u);
    EXPECT_EQ(own[1].amount, -120);
}

TEST_F(Withdrawal, BothPostingsCarryThePayerAndPaymentOfTheLastFunding) {
    startMoney(Backend::Sqlite);
    post(80);
    enterSettings();
    // The approved purchase of 50 brings the balance to 80 + 50 = 130 and supplies the payer and
    // payment id that both postings are expected to carry.
    sheet->answer = approvedAnswer("PAY-77");
    tapAndRun("50", 2000);
    ASSERT_EQ(d->globals().accountBalance, 130);
    // The withdrawal is made on a later visit than the funding, so the payer's details have to
    // outlast the screen on which they arrived.
    tapAndRun("homeBtn");
    enterSettings();
    tapAndRun("withdrawBalanceBtn", 1500);
    auto own = ownLedger();
    ASSERT_EQ(own.size(), 3u);
    EXPECT_EQ(own[2].amount, -130);
    EXPECT_EQ(own[2].payerEmailID, "player@example.com");
    EXPECT_EQ(own[2].paymentID, "PAY-77");
    auto house = ledger("house");
    ASSERT_EQ(house.size(), 1u);
    EXPECT_EQ(house[0].payerEmailID, "player@example.com");
    EXPECT_EQ(house[0].paymentID, "PAY-77");
}

}  // namespace
}  // namespace vesk::testing
