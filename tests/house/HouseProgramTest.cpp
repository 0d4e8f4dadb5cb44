// `vesk-house` as the operator runs it: its options, the configuration it needs, the servers and
// credentials it refuses to serve with, and a clean stop on SIGTERM and SIGINT.
#include <sstream>

#include "HouseFixture.h"
#include "house/HouseProgram.h"

namespace vesk::testing {
namespace {

// Every row goes through readHouseOptions with its own error stream. An empty `said` demands
// options and checks three of their values; other text demands no options and must appear in what
// was written to the stream.
TEST(HouseOptions, NeedAServerAKeyFileAndThePaymentServicesCredentials) {
    TempDir dir;
    // The stream is a temporary that dies at the end of its statement, so the file is flushed and
    // closed before chmod and the reader get to it. The first line is the API key the accepted row
    // expects back, the second the password.
    std::ofstream(dir / "key") << "house.vesk(db)\n" << std::string(64, 'a') << "\n";
    ::chmod((dir / "key").c_str(), 0600);
    std::ofstream(dir / "full.json") << R"({"payPalProductionClientId": "id",
        "payPalProductionClientSecret": "secret", "payPalRestBaseAddress": "https://pay.example"})";
    // The same as full.json but for the missing secret, so a refusal can only be about that.
    std::ofstream(dir / "nosecret.json")
        << R"({"payPalProductionClientId": "id", "payPalRestBaseAddress": "https://pay.example"})";
    std::ofstream(dir / "plainhttp.json") << R"({"payPalProductionClientId": "id",
        "payPalProductionClientSecret": "secret", "payPalRestBaseAddress": "http://pay.example"})";
    std::ofstream(dir / "short.key") << "only one line\n";
    const std::string key = (dir / "key").string(), full = (dir / "full.json").string();
    struct Case {
        std::vector<std::string> args;
        const char* said;  // empty: the options make a house
    };
    // Apart from the last row, each refused row departs from the accepted first one in a single
    // option, which ties the message to that option.
    const Case cases[] = {
        {{"--store", "https://store.example", "--config", full, "--key-file", key}, ""},
        {{"--config", full, "--key-file", key}, "usage:"},
        {{"--store", "https://store.example", "--config", full}, "usage:"},
        {{"--store", "sqlite:/tmp/x.db", "--config", full, "--key-file", key}, "operator's server"},
        {{"--store", "https://store.example", "--config", full, "--key-file",
          (dir / "missing").string()},
         "--key-file: no such file"},
        {{"--store", "https://store.example", "--config", full, "--key-file",
          (dir / "short.key").string()},
         "--key-file: the first line"},
        {{"--store", "https://store.example", "--config", (dir / "missing.json").string(),
          "--key-file", key},
         "--config: no such file"},
        {{"--store", "https://store.example", "--config", (dir / "nosecret.json").string(),
          "--key-file", key},
         "client secret"},
        {{"--store", "https://store.example", "--config", (dir / "plainhttp.json").string(),
          "--key-file", key},
         "https REST address"},
        {{"--store", "https://store.example", "--config", full, "--key-file", key, "--loud"},
         "unknown option --loud"},
        {{"--store"}, "--store needs a value"},
    };
    for (const Case& c : cases) {
        std::ostringstream err;
        auto options = house::readHouseOptions(c.args, err);
        std::string said = c.said;
        EXPECT_EQ(options.has_value(), said.empty()) << said << ": " << err.str();
        // If options were expected but none came, the check above has already failed the test; `&&
        // options` then keeps the null optional from being dereferenced, and the else branch
        // passes, since an empty string is found in any text.
        if (said.empty() && options) {
            EXPECT_EQ(options->store.apiKey, "house.vesk(db)");
            EXPECT_EQ(options->house.payments.productionClientSecret, "secret");
            // No row passes --database, so this is the default name.
            EXPECT_EQ(options->house.database, "veskDB");
        } else {
            EXPECT_NE(err.str().find(said), std::string::npos) << said << ": " << err.str();
        }
    }
}

using HouseProgram = HouseFixture;

TEST_F(HouseProgram, ServesAnOperatorsServerUntilToldToStop) {
    for (int sig : {SIGTERM, SIGINT}) {
        HouseProcess house(houseArgs(), dir_ / "house.log");
        // The signal waits for the ready line, so it reaches a serving house and not one still
        // starting.
        ASSERT_TRUE(house.logged("house: ready")) << house.log();
        house.signal(sig);
        EXPECT_EQ(house.waitExit(10000), 0) << house.log();
        std::string log = house.log();
        EXPECT_NE(log.find("stopping with 0 requests under way"), std::string::npos) << log;
        // Neither the house's password nor the payment service's secret reaches the log.
        EXPECT_EQ(log.find(housePassword_), std::string::npos);
        EXPECT_EQ(log.find(payments_.clientSecret), std::string::npos);
    }
}

TEST_F(HouseProgram, RefusesAStoreNotSetUpForItOrACredentialNotTheHouses) {
    {
        // The right API key over a freshly drawn password: the key file is well formed and only
        // the credential is wrong.
        std::ofstream(dir_ / "wrong.key") << house_.apiKey << "\n"
                                          << engine::systemRandomHex(32) << "\n";
        ::chmod((dir_ / "wrong.key").c_str(), 0600);
        auto args = houseArgs();
        // This relies on houseArgs() ending with the key file's path; an option added after it
        // there would be overwritten here instead.
        args.back() = (dir_ / "wrong.key").string();
        HouseProcess house(args, dir_ / "wrong.log");
        EXPECT_EQ(house.waitExit(20000), 1) << house.log();
        EXPECT_NE(house.log().find("refused the house's credential"), std::string::npos)
            << house.log();
    }
    {
        auto args = houseArgs();
        // The credential stays the right one here, so the refusal has to come from the database
        // named.
        args.insert(args.end(), {"--database", "otherDB"});
        HouseProcess house(args, dir_ / "plain.log");
        EXPECT_EQ(house.waitExit(20000), 1) << house.log();
        EXPECT_NE(house.log().find("not set up for an operator"), std::string::npos) << house.log();
    }
}

}  // namespace
}  // namespace vesk::testing
