// `vesk-cli store list` run as people run it: a real process on a real store file.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/CliProcess.h"

namespace vesk::testing {
namespace {

class StoreListCli : public ::testing::Test {
  protected:
    // Runs vesk-cli with `args` (already quoted for the shell) and the given environment.
    CliRun run(const std::string& args, const std::string& env = "") {
        return runCli(dir_, args, "", env);
    }
    // Only names the file. The tests that post first rely on `ledger post` creating it.
    std::string address() const { return "sqlite:" + (dir_ / "store.sqlite").string(); }

    TempDir dir_;
};

TEST_F(StoreListCli, ListsEachDocumentAsOneJsonLineInTheOrderTheyWereStored) {
    // Each post is a process of its own, so the list below can only come from what was saved to
    // the file. The first gives no description and gets "account funds"; the second brings its
    // own.
    ASSERT_EQ(run("ledger post 10 123456789012 --store '" + address() + "'").status, 0);
    ASSERT_EQ(run("ledger post -5 123456789012 'a refund' --store '" + address() + "'").status, 0);
    auto r = run("store list veskDB transactions-123456789012 --store '" + address() + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    auto lines = linesOf(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    std::vector<std::string> descriptions;
    std::string previousId;
    for (const auto& line : lines) {
        // ordered_json keeps the keys as they stand in the line, where plain json would sort them
        // and hide a change of order. With exceptions off, a line that does not parse gives a
        // discarded value, which the is_object check reports with the line.
        auto doc = nlohmann::ordered_json::parse(line, nullptr, false);
        ASSERT_TRUE(doc.is_object()) << line;
        std::vector<std::string> keys;
        for (const auto& [key, value] : doc.items())
            keys.push_back(key);
        EXPECT_EQ(keys,
                  (std::vector<std::string>{"documentId", "createdTime", "updatedTime", "body"}));
        // Ids are compared as strings and must strictly rise, so a repeated id fails too.
        // previousId starts empty, which means the first id must not be empty.
        EXPECT_GT(doc["documentId"].get<std::string>(), previousId);
        previousId = doc["documentId"].get<std::string>();
        EXPECT_EQ(doc["body"]["information"].size(), 64u);
        descriptions.push_back(doc["body"]["description"].get<std::string>());
    }
    EXPECT_EQ(descriptions, (std::vector<std::string>{"account funds", "a refund"}));
}

TEST_F(StoreListCli, FindsTheStoreByOptionThenEnvironment) {
    // Nothing is posted to this second store, so a listing that comes back empty shows which of
    // the two was read.
    std::string other = "sqlite:" + (dir_ / "other.sqlite").string();
    ASSERT_EQ(run("ledger post 50 house --store '" + address() + "'").status, 0);
    auto fromEnvironment =
        run("store list veskDB transactions-house", "VESK_STORE='" + address() + "'");
    EXPECT_EQ(fromEnvironment.status, 0) << fromEnvironment.err;
    EXPECT_EQ(linesOf(fromEnvironment.out).size(), 1u);
    // --store wins over the environment; a store without the collection lists nothing.
    auto fromOption = run("store list veskDB transactions-house --store '" + other + "'",
                          "VESK_STORE='" + address() + "'");
    // A missing collection is a success with no output, not an error.
    EXPECT_EQ(fromOption.status, 0) << fromOption.err;
    EXPECT_EQ(fromOption.out, "");
}

TEST_F(StoreListCli, ADamagedStoreIsANegativeAnswerNotACrash) {
    // Written before any command runs, so vesk-cli finds a file at the address that is not in
    // SQLite's format.
    std::ofstream(dir_ / "store.sqlite") << "this is not a document store";
    auto r = run("store list veskDB accountCode --store '" + address() + "'");
    // Status 1 means the command was understood but could not be carried out; 2 is kept for bad
    // command lines, as in the next test.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("not a database"), std::string::npos) << r.err;
}

TEST_F(StoreListCli, BadCommandLinesAreUsageErrors) {
    // The cases go from a missing or misspelt subcommand, through too few and too many arguments,
    // to an option without a value and an address scheme that is not supported. The last has a
    // good store address, so the empty collection name is the only thing to refuse.
    const std::vector<std::string> commandLines = {
        "store",
        "store lisst veskDB accountCode",
        "store list",
        "store list veskDB",
        "store list veskDB accountCode extra",
        "store list veskDB accountCode --store",
        "store list veskDB accountCode --store ftp://example",
        "store list veskDB '' --store '" + address() + "'",
    };
    for (const auto& line : commandLines) {
        SCOPED_TRACE(line);
        auto r = run(line);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(r.err.empty());
    }
    // Help that is asked for goes to standard output with status 0, while a bare "store" above is
    // an error.
    auto help = run("store help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("store list DATABASE COLLECTION"), std::string::npos) << help.out;
}

}  // namespace
}  // namespace vesk::testing
