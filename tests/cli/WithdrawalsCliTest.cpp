// `vesk-cli withdrawals list` and `paid`: what the operator sees of the withdrawal requests, and
// the record that one is paid.
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/Engine.h"
#include "engine/SystemRandom.h"
#include "store/CouchServer.h"
#include "store/StoreFactory.h"
#include "store/couch/CouchOperator.h"
#include "support/CliProcess.h"

namespace vesk::testing {
namespace {

// A line of `withdrawals list` in its fields.
std::vector<std::string> fieldsOf(const std::string& line) {
    std::vector<std::string> out;
    std::size_t at = 0;
    // Each turn takes the text up to the next tab and moves past it; what follows the last tab is
    // added after the loop. Empty fields are kept, so "a\t\tb" gives "a", "" and "b", and a line
    // with six tabs gives seven fields.
    for (std::size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1)
        out.push_back(line.substr(at, tab - at));
    out.push_back(line.substr(at));
    return out;
}

// Inserts withdrawal requests as the house would, through the store's own interface; gives their
// ids.
std::vector<std::string> storeRequests(const store::StoreSettings& settings,
                                       const std::vector<nlohmann::json>& bodies) {
    // Declared before the store that is opened with it, so it is destroyed after it.
    engine::Engine engine(engine::EngineConfig{});
    std::string error;
    auto store = store::openDocumentStore(settings, engine, engine.http(), engine.log(), &error);
    EXPECT_TRUE(store) << error;
    std::vector<std::string> ids;
    for (const nlohmann::json& body : bodies) {
        // Both callbacks write to these locals, so the loop must not move on before one has run.
        // Waiting here also stores the requests one at a time, in the order of `bodies`.
        std::optional<std::string> id;
        bool failed = false;
        store->insertDocument(
            "veskDB", "withdrawalRequest", body,
            [&](const store::StoredDocument& d) { id = d.documentId; },
            [&](const store::StoreFailure& f) {
                ADD_FAILURE() << f.message;
                failed = true;
            });
        EXPECT_TRUE(engine.runUntil([&] { return id || failed; }, 20000));
        // A failed insert still adds an entry, so ids[i] belongs to bodies[i].
        ids.push_back(id.value_or(""));
    }
    return ids;
}

TEST(WithdrawalsCli, ListsTheRequestsInStoreOrderWithEachAccountsBalanceNow) {
    TempDir dir;
    const std::string address = "sqlite:" + (dir / "store.sqlite").string();
    const std::string a = "123456789012", b = "987654321098";
    // The first account ends at 135 - 135 + 40 = 40 and the second at 220 - 220 = 0. Those are the
    // balances the list must show, whatever the amounts requested.
    for (const std::string& post : {"135 " + a, "-135 " + a, "40 " + a, "220 " + b, "-220 " + b})
        ASSERT_EQ(runCli(dir, "ledger post " + post + " --store '" + address + "'").status, 0);
    {
        // The block closes this process's store and engine before vesk-cli opens the same file.
        engine::Engine engine(engine::EngineConfig{});
        std::string error;
        auto store = store::openDocumentStore(store::StoreSettings{address, "", ""}, engine,
                                              engine.http(), engine.log(), &error);
        ASSERT_TRUE(store) << error;
        int stored = 0;
        // The third body is malformed on purpose: its account code holds a path step and a tab,
        // and its amount is text. The list must print the tab as an escape, or it would split the
        // line into one field too many.
        for (const nlohmann::json& body :
             {nlohmann::json{{"accountCode", a}, {"amount", 135}},
              nlohmann::json{{"accountCode", b}, {"amount", 220}},
              nlohmann::json{{"accountCode", "../x\t"}, {"amount", "lots"}}}) {
            store->insertDocument(
                "veskDB", "withdrawalRequest", body,
                [&](const store::StoredDocument&) { ++stored; }, [](const store::StoreFailure&) {});
            // Waits for this insert before the next begins, which fixes the order the list is
            // checked against. The failure callback does nothing, so a refused insert shows up
            // here as a wait that ends without success.
            ASSERT_TRUE(engine.runUntil([&] { return stored > 0; }));
            stored = 0;
        }
    }
    auto r = runCli(dir, "withdrawals list --store '" + address + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    auto lines = linesOf(r.out);
    // One header line and three requests.
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines[0], "documentId\tcreatedTime\taccountCode\tamount\tbalance\tdebit\tpaid");
    auto fields = [](const std::string& line) {
        std::vector<std::string> out;
        std::size_t at = 0;
        for (std::size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1)
            out.push_back(line.substr(at, tab - at));
        out.push_back(line.substr(at));
        // Keeps accountCode, amount and balance, the fields at 2, 3 and 4. The id and the time
        // before them differ from run to run.
        return std::vector<std::string>(out.begin() + 2, out.begin() + 5);
    };
    // The first account has funded again since: its balance is 40, not the 135 it asked for.
    EXPECT_EQ(fields(lines[1]), (std::vector<std::string>{"\"" + a + "\"", "135", "40"}));
    EXPECT_EQ(fields(lines[2]), (std::vector<std::string>{"\"" + b + "\"", "220", "0"}));
    // A request that names no account is shown as it is, safely, and no ledger is read for it.
    EXPECT_EQ(fields(lines[3]), (std::vector<std::string>{"\"../x\\t\"", "\"lots\"", "-"}));

    auto bad = runCli(dir, "withdrawals list extra --store '" + address + "'");
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("usage: vesk-cli withdrawals list"), std::string::npos);
}

TEST(WithdrawalsCli, PaidRecordsARequestOnceAndTheListShowsEachRequestsDebitAndPaidState) {
    TempDir dir;
    const std::string address = "sqlite:" + (dir / "store.sqlite").string();
    const std::string store = " --store '" + address + "'";
    // Only the first request has a debitId, so the list can be checked both with and without one.
    auto ids =
        storeRequests(store::StoreSettings{address, "", ""},
                      {{{"accountCode", "123456789012"}, {"amount", 135}, {"debitId", "debit-1"}},
                       {{"accountCode", "987654321098"}, {"amount", 220}}});
    ASSERT_EQ(ids.size(), 2u);

    // An unknown id is a well-formed command that fails, hence 1; no id or two ids is a usage
    // error, hence 2. The two-id case must not record anything, or the first payment below would
    // be refused as a repeat.
    for (const auto& [args, status, says] : std::vector<std::tuple<std::string, int, std::string>>{
             {"withdrawals paid no-such-request", 1, "no withdrawal request"},
             {"withdrawals paid", 2, "usage"},
             {"withdrawals paid " + ids[0] + " " + ids[1], 2, "usage"},
         }) {
        auto r = runCli(dir, args + store);
        EXPECT_EQ(r.status, status) << args;
        EXPECT_NE(r.err.find(says), std::string::npos) << args << ": " << r.err;
    }
    auto paid = runCli(dir, "withdrawals paid " + ids[0] + store);
    ASSERT_EQ(paid.status, 0) << paid.err;
    EXPECT_NE(paid.out.find("\tpaid\t"), std::string::npos) << paid.out;
    // A second attempt must fail and say why, so that the operator does not take it for a new
    // payment.
    auto twice = runCli(dir, "withdrawals paid " + ids[0] + store);
    EXPECT_EQ(twice.status, 1);
    EXPECT_NE(twice.err.find("paid already"), std::string::npos) << twice.err;

    auto listed = runCli(dir, "withdrawals list" + store);
    ASSERT_EQ(listed.status, 0) << listed.err;
    auto lines = linesOf(listed.out);
    ASSERT_EQ(lines.size(), 3u) << listed.out;
    auto first = fieldsOf(lines[1]), second = fieldsOf(lines[2]);
    ASSERT_EQ(first.size(), 7u);
    ASSERT_EQ(second.size(), 7u);
    // Stored values are printed as JSON, so a string carries its quotes. A bare "-" stands for a
    // value that is not there and cannot be confused with a stored string, which would be quoted.
    EXPECT_EQ(first[5], "\"debit-1\"");
    EXPECT_EQ(first[6].front(), '"') << "the time it was recorded: " << first[6];
    EXPECT_EQ(second[5], "-") << "a request stored without a debit";
    EXPECT_EQ(second[6], "-") << "not paid";
    // The request itself is as it was stored.
    auto requests = runCli(dir, "store list veskDB withdrawalRequest" + store);
    EXPECT_NE(requests.out.find("{\"accountCode\":\"123456789012\",\"amount\":135,\"debitId\":"
                                "\"debit-1\"}"),
              std::string::npos)
        << requests.out;
}

// On an operator's server the paid records live beside the requests, where only the house and
// the administrator write.
TEST(WithdrawalsCli, OnAnOperatorsServerOnlyTheHouseOrTheAdministratorRecordsAPayment) {
    // Where a server is required, its absence fails the test instead of skipping it, so the checks
    // below cannot drop out unnoticed.
    auto& server = CouchServer::shared();
    if (!server.available()) {
        if (CouchServer::requiredHere()) FAIL() << server.problem();
        GTEST_SKIP() << "no CouchDB-protocol server here: " << server.problem();
    }
    TempDir dir;
    const std::string address = server.address();
    const std::string admin =
        "VESK_STORE_KEY=" + server.key() + " VESK_STORE_SECRET=" + server.secret();
    // `store init` writes the house's credential to this path. It is used in two ways: read back
    // below for the store interface, and passed by name to vesk-cli.
    const std::string houseKey = (dir / "house.key").string();
    auto init =
        runCli(dir, "store init " + address + " --operator --house-key-file '" + houseKey + "'", "",
               admin);
    ASSERT_EQ(init.status, 0) << init.err;
    store::StoreSettings house{address, "", ""};
    {
        // The same two-line layout as other key files: key first, then secret.
        std::ifstream in(houseKey);
        std::getline(in, house.apiKey);
        std::getline(in, house.secretKey);
    }
    // A player of its own, signed up and opened, to try it with its credential.
    std::string code = "8";
    // Turns 11 random hex characters into digits by their character codes: '0' is 48 and gives 8,
    // 'a' is 97 and gives 7. With the leading 8 that makes a 12-digit code, new in each run, so it
    // is unlikely to meet an account already on the shared server.
    for (char c : engine::systemRandomHex(11).substr(0, 11))
        code += static_cast<char>('0' + c % 10);
    std::string password = engine::systemRandomHex(32);
    {
        engine::Engine engine(engine::EngineConfig{});
        std::optional<store::SignUpOutcome> signedUp;
        store::signUpStoreUser(address, code, password, engine.http(), engine, engine.log(),
                               [&](store::SignUpOutcome o, const std::string&) { signedUp = o; });
        // Sign-up reports through a callback, so the engine has to run until the outcome is set.
        // Only `created` will do: the password must belong to an account made here.
        ASSERT_TRUE(engine.runUntil([&] { return signedUp.has_value(); }, 20000));
        ASSERT_EQ(*signedUp, store::SignUpOutcome::created);
    }
    // Opening the account takes the administrator's credential, and the sign-up must come first.
    ASSERT_EQ(runCli(dir, "store open " + address + " " + code, "", admin).status, 0);
    std::ofstream(dir / "player.key") << code << "\n" << password << "\n";
    std::filesystem::permissions(dir / "player.key", std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::owner_write);

    // Stored with the house's credential, one request for each of the two parties that may record
    // a payment.
    auto ids = storeRequests(house, {{{"accountCode", code}, {"amount", 150}, {"debitId", "d-7"}},
                                     {{"accountCode", code}, {"amount", 120}, {"debitId", "d-8"}}});
    const std::string asHouse = " --store " + address + " --key-file '" + houseKey + "'";
    const std::string asPlayer =
        " --store " + address + " --key-file '" + (dir / "player.key").string() + "'";
    // The player owns this request and still may not mark it. The house's success on the same id
    // just after shows that the refused attempt left no record.
    EXPECT_EQ(runCli(dir, "withdrawals paid " + ids[0] + asPlayer).status, 1);
    auto byHouse = runCli(dir, "withdrawals paid " + ids[0] + asHouse);
    EXPECT_EQ(byHouse.status, 0) << byHouse.err;
    // The administrator's keys come from the environment, so no key file is given here; one would
    // take their place.
    auto byAdmin = runCli(dir, "withdrawals paid " + ids[1] + " --store " + address, "", admin);
    EXPECT_EQ(byAdmin.status, 0) << byAdmin.err;
    // The administrator recorded this one, and the house is refused it: a payment counts once,
    // whoever wrote it.
    EXPECT_EQ(runCli(dir, "withdrawals paid " + ids[1] + asHouse).status, 1) << "paid twice";

    auto listed = runCli(dir, "withdrawals list" + asHouse);
    ASSERT_EQ(listed.status, 0) << listed.err;
    auto lines = linesOf(listed.out);
    // The header and the two requests, so the store must hold no others.
    ASSERT_EQ(lines.size(), 3u) << listed.out;
    // Starts after the header. Both rows must show a paid time, one recorded by the house and one
    // by the administrator.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        auto fields = fieldsOf(lines[i]);
        ASSERT_EQ(fields.size(), 7u) << lines[i];
        EXPECT_NE(fields[6], "-") << lines[i];
    }
}

}  // namespace
}  // namespace vesk::testing
