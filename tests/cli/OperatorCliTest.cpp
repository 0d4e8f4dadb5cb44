// `vesk-cli store init --operator` and `store open` on the real test server: what they print,
// that a second run changes nothing, the house's key file, and that the operator's tools keep
// reading the money with the administrator's or the house's credential while a player's is
// refused it.
#include <filesystem>
#include <optional>
#include <string>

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

namespace fs = std::filesystem;

// Runs the operator's commands through the shell and judges them by exit status, printed text and
// the key file they leave. One test sets up a database of its own twice; the other sets up the
// game's database, signs up and opens a player, then tries the money tools as house, administrator
// and player. The administrator's credential goes through the environment, the others through key
// files. Since the house's key file is written by init, init has to come before any command run as
// the house.
class OperatorCli : public ::testing::Test {
  protected:
    void SetUp() override {
        auto& server = CouchServer::shared();
        if (!server.available()) {
            if (CouchServer::requiredHere()) FAIL() << server.problem();
            GTEST_SKIP() << "no CouchDB-protocol server here: " << server.problem();
        }
        address_ = server.address();
        admin_ = "VESK_STORE_KEY=" + server.key() + " VESK_STORE_SECRET=" + server.secret();
        houseKey_ = (dir_ / "house.key").string();
    }

    CliRun run(const std::string& args, const std::string& env = "") {
        return runCli(dir_, args, "", env);
    }

    std::string init() {
        return "store init " + address_ + " " + database_ + " --operator --house-key-file '" +
               houseKey_ + "'";
    }
    // The game's own database, which the ledger and withdrawal tools use (one server per test).
    std::string initGame() {
        return "store init " + address_ + " --operator --house-key-file '" + houseKey_ + "'";
    }

    TempDir dir_;
    std::string address_, admin_, houseKey_;
    // The random part gives each test a new name on the shared server, so the first init really
    // has something to create.
    std::string database_ = "veskDB-OperatorCli-" + engine::systemRandomHex(4);
};

TEST_F(OperatorCli, InitSetsUpOnceTellsWhatAndKeepsTheHousesKeyPrivate) {
    auto first = run(init(), admin_);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.out.find("house user house."), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("created (role house)"), std::string::npos);
    EXPECT_NE(first.out.find("written (mode 0600)"), std::string::npos);
    auto mode = fs::status(houseKey_).permissions();
    // Masks out the owner's bits: whatever group or others may do would remain and fail the
    // comparison.
    EXPECT_EQ(mode & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);

    auto again = run(init(), admin_);
    ASSERT_EQ(again.status, 0) << again.err;
    // Every line has to report something already there; a single step done again would show up as
    // a line with neither phrase.
    for (const auto& line : linesOf(again.out)) {
        EXPECT_TRUE(line.find("unchanged") != std::string::npos ||
                    line.find("in place") != std::string::npos)
            << line;
    }
    // Not the administrator: nothing is set up.
    auto house = run(init() + " --key-file '" + houseKey_ + "'");
    // The house's credential is real but not enough, which gives status 1. Status 2 is kept for a
    // command line that is wrong in itself.
    EXPECT_EQ(house.status, 1);
    EXPECT_NE(house.err.find("administrator"), std::string::npos) << house.err;
    // A usage error: --operator needs the house's key file.
    EXPECT_EQ(run("store init " + address_ + " --operator", admin_).status, 2);
}

TEST_F(OperatorCli, TheOperatorsToolsReadTheMoneyWithTheAdminsOrTheHousesKeyOnly) {
    ASSERT_EQ(run(initGame(), admin_).status, 0);
    // A device signs up and the operator opens its account.
    engine::Engine engine(engine::EngineConfig{});
    // The zeros only reserve room: indexes 1 to 11 are overwritten below with the character code
    // modulo ten, so 'f', code 102, becomes 2.
    std::string code = "7" + std::string("00000000000");
    std::string hex = engine::systemRandomHex(11);
    for (std::size_t i = 1; i < 12; ++i)
        code[i] = static_cast<char>('0' + hex[i - 1] % 10);
    std::string password = engine::systemRandomHex(32);
    std::optional<store::SignUpOutcome> signed_;
    // The password is kept because the same account later acts through player.key.
    store::signUpStoreUser(address_, code, password, engine.http(), engine, engine.log(),
                           [&](store::SignUpOutcome o, const std::string&) { signed_ = o; });
    ASSERT_TRUE(engine.runUntil([&] { return signed_.has_value(); }, 20000));
    ASSERT_EQ(*signed_, store::SignUpOutcome::created);
    auto opened = run("store open " + address_ + " " + code, admin_);
    ASSERT_EQ(opened.status, 0) << opened.err;
    EXPECT_NE(opened.out.find("opened (player)"), std::string::npos) << opened.out;

    std::ofstream(dir_ / "player.key") << code << "\n" << password << "\n";
    fs::permissions(dir_ / "player.key", fs::perms::owner_read | fs::perms::owner_write);
    // Each of these is added to the end of a command, hence the leading space. The administrator's
    // names no key file, so it works only together with admin_ as the environment.
    std::string asHouse = " --store " + address_ + " --key-file '" + houseKey_ + "'";
    std::string asPlayer =
        " --store " + address_ + " --key-file '" + (dir_ / "player.key").string() + "'";
    std::string asAdmin = " --store " + address_;

    // The two accepted posts make 50 + 30 = 80. Had either of the player's posts below been
    // booked, the balance read afterwards would differ.
    EXPECT_EQ(run("ledger post 50 " + code + " 'account funds'" + asHouse).status, 0);
    EXPECT_EQ(run("ledger post 30 " + code + asAdmin, admin_).status, 0);
    EXPECT_EQ(run("ledger post 5000 " + code + asPlayer).status, 1) << "a player credits itself";
    EXPECT_EQ(run("ledger post -9999 house" + asPlayer).status, 1);
    // The player may read its own balance, so all three see the same amount; the list of
    // withdrawals further down is for house and administrator only.
    for (const auto& [who, env] :
         {std::pair<std::string, std::string>{asHouse, ""}, {asAdmin, admin_}, {asPlayer, ""}}) {
        auto balance = run("ledger balance " + code + who, env);
        EXPECT_EQ(balance.status, 0) << balance.err;
        EXPECT_EQ(balance.out, "80\n");
    }
    for (const auto& [who, env] :
         {std::pair<std::string, std::string>{asHouse, ""}, {asAdmin, admin_}}) {
        auto listed = run("withdrawals list" + who, env);
        EXPECT_EQ(listed.status, 0) << listed.err;
        // No withdrawal has been asked for in this test, and the listing is then a single line.
        EXPECT_EQ(linesOf(listed.out).size(), 1u) << listed.out;
    }
    EXPECT_EQ(run("withdrawals list" + asPlayer).status, 1);
}

}  // namespace
}  // namespace vesk::testing
