// `vesk-cli withdrawals list`: what the operator sees of the withdrawal requests.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/Engine.h"
#include "store/StoreFactory.h"
#include "support/CliProcess.h"

namespace vesk::testing {
namespace {

TEST(WithdrawalsCli, ListsTheRequestsInStoreOrderWithEachAccountsBalanceNow) {
    TempDir dir;
    const std::string address = "sqlite:" + (dir / "store.sqlite").string();
    const std::string a = "123456789012", b = "987654321098";
    for (const std::string& post : {"135 " + a, "-135 " + a, "40 " + a, "220 " + b, "-220 " + b})
        ASSERT_EQ(runCli(dir, "ledger post " + post + " --store '" + address + "'").status, 0);
    {
        engine::Engine engine(engine::EngineConfig{});
        std::string error;
        auto store = store::openDocumentStore(store::StoreSettings{address, "", ""}, engine,
                                              engine.http(), engine.log(), &error);
        ASSERT_TRUE(store) << error;
        int stored = 0;
        for (const nlohmann::json& body :
             {nlohmann::json{{"accountCode", a}, {"amount", 135}},
              nlohmann::json{{"accountCode", b}, {"amount", 220}},
              nlohmann::json{{"accountCode", "../x\t"}, {"amount", "lots"}}}) {
            store->insertDocument(
                "veskDB", "withdrawalRequest", body,
                [&](const store::StoredDocument&) { ++stored; }, [](const store::StoreFailure&) {});
            ASSERT_TRUE(engine.runUntil([&] { return stored > 0; }));
            stored = 0;
        }
    }
    auto r = runCli(dir, "withdrawals list --store '" + address + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    auto lines = linesOf(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines[0], "documentId\tcreatedTime\taccountCode\tamount\tbalance");
    auto fields = [](const std::string& line) {
        std::vector<std::string> out;
        std::size_t at = 0;
        for (std::size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1)
            out.push_back(line.substr(at, tab - at));
        out.push_back(line.substr(at));
        return std::vector<std::string>(out.begin() + 2, out.end());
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

}  // namespace
}  // namespace vesk::testing
