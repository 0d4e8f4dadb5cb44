// A device with no store keys on an operator's server: at its first start it signs up a store
// user named by its account code (drawing again when the code is taken there), keeps the
// credential in storeCredentials.json and uses it for every request; a later start uses it
// without signing up again, and a credential the server refuses leaves the device offline.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "engine/SystemRandom.h"
#include "store/CouchServer.h"
#include "store/StoreFactory.h"
#include "store/couch/CouchOperator.h"
#include "support/OperatorSetUp.h"
#include "support/TempDir.h"
#include "support/TestApp.h"

namespace vesk::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::string randomCode() {
    std::string hex = engine::systemRandomHex(16);
    std::string code = "8";
    for (std::size_t i = 0; code.size() < 12; ++i)
        code += static_cast<char>('0' + (hex[i] % 10));
    return code;
}

class OwnCredential : public ::testing::Test {
  protected:
    void SetUp() override {
        auto& server = CouchServer::shared();
        if (!server.available()) {
            if (CouchServer::requiredHere()) FAIL() << server.problem();
            GTEST_SKIP() << "no CouchDB-protocol server here: " << server.problem();
        }
        engine::EngineConfig config;
        config.headless = true;
        config.documentsDirectory = dir_ / "operator";
        operator_ = std::make_unique<engine::Engine>(config);
        admin_ = {server.address(), server.key(), server.secret()};
        ASSERT_TRUE(setUpOperatorServer(*operator_, "veskDB", engine::systemRandomHex(32)));
    }

    // The game's databases go again, so that no other test of this process finds the layout.
    void TearDown() override {
        if (!operator_) return;
        dropOperatorDatabases();
    }

    std::unique_ptr<TestDevice> device(const std::string& folder,
                                       std::vector<std::string> codes = {}) {
        DeviceOptions o;
        o.documents = dir_ / folder;
        o.storeAddress = CouchServer::shared().address();
        auto d = std::make_unique<TestDevice>(std::move(o));
        if (!codes.empty()) {
            auto next = std::make_shared<std::size_t>(0);
            d->app().drawAccountCodesWith([codes, next] {
                std::size_t i = std::min(*next, codes.size() - 1);
                ++*next;
                return codes[i];
            });
        }
        return d;
    }

    std::optional<json> credentialFile(const std::string& folder) {
        auto text = engine::DocumentFiles(dir_ / folder).read("storeCredentials.json");
        if (!text) return std::nullopt;
        return json::parse(*text, nullptr, false);
    }

    bool open(const std::string& code) { return openOperatorAccount(*operator_, "veskDB", code); }

    // One request of the device's own store, through the app.
    bool inserts(TestDevice& d, const std::string& collection, const json& body) {
        std::optional<bool> ok;
        d.app().store().insertDocument(
            "veskDB", collection, body, [&](const store::StoredDocument&) { ok = true; },
            [&](const store::StoreFailure&) { ok = false; });
        d.engine().runUntil([&] { return ok.has_value(); }, 20000);
        return ok.value_or(false);
    }

    TempDir dir_;
    std::unique_ptr<engine::Engine> operator_;
    store::StoreSettings admin_;
};

TEST_F(OwnCredential, AFirstStartSignsUpUnderAFreeCodeAndEveryRequestCarriesIt) {
    // The first code drawn is someone's already.
    std::string taken = randomCode();
    std::optional<store::SignUpOutcome> other;
    store::signUpStoreUser(CouchServer::shared().address(), taken, engine::systemRandomHex(32),
                           operator_->http(), *operator_, operator_->log(),
                           [&](store::SignUpOutcome o, const std::string&) { other = o; });
    ASSERT_TRUE(operator_->runUntil([&] { return other.has_value(); }, 20000));
    ASSERT_EQ(*other, store::SignUpOutcome::created);
    std::string code = randomCode();

    auto first = device("a", {taken, code});
    first->app().start();
    ASSERT_TRUE(first->engine().runUntil([&] { return credentialFile("a").has_value(); }, 20000));
    auto credential = credentialFile("a");
    ASSERT_TRUE(credential->is_object());
    EXPECT_EQ(credential->value("user", ""), code);
    EXPECT_EQ(first->globals().accountCode, code);
    std::string password = credential->value("password", "");
    EXPECT_EQ(password.size(), 64u);
    auto mode = fs::status(dir_ / "a" / "storeCredentials.json").permissions();
    EXPECT_EQ(mode & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
    EXPECT_FALSE(first->engine().log().contains(password)) << "the password is never logged";

    // Opened by the operator, the device writes what names it, and no money.
    ASSERT_TRUE(open(code));
    EXPECT_TRUE(inserts(*first, "gameRequest-5", {{"accountCode", code}}));
    EXPECT_FALSE(inserts(*first, "gameRequest-5", {{"accountCode", taken}}));
    EXPECT_FALSE(inserts(*first, "transactions-" + code, {{"amount", 5000}}));
    first.reset();

    // The next start signs in with the kept credential and signs up nothing.
    auto again = device("a");
    again->app().start();
    EXPECT_TRUE(inserts(*again, "gameRequest-5", {{"accountCode", code}}));
    EXPECT_EQ(again->globals().accountCode, code);
    EXPECT_FALSE(again->engine().log().contains("signed up"));
    EXPECT_EQ(credentialFile("a")->value("password", ""), password);
}

// The store in front of the signed-up credential keeps the backend's change feed: without it a
// live game on such a device would only ever poll.
TEST_F(OwnCredential, TheStoreOfAnOwnCredentialTellsChanges) {
    std::string code = randomCode();
    auto d = device("c", {code});
    d->app().start();
    ASSERT_TRUE(d->engine().runUntil([&] { return credentialFile("c").has_value(); }, 20000));
    ASSERT_TRUE(open(code));
    std::optional<store::DocumentChanges> told;
    auto watch = d->app().store().watchDocuments(
        "veskDB", "gameRequest-5", {}, "", 20000,
        [&](const store::DocumentChanges& c) { told = c; },
        [&](const store::StoreFailure& f) { ADD_FAILURE() << f.message; });
    ASSERT_NE(watch, nullptr) << "the device's store has no change feed";
    // The watch's "now" is the server's, taken on its first request.
    d->engine().runUntil([] { return false; }, 500);
    ASSERT_TRUE(inserts(*d, "gameRequest-5", {{"accountCode", code}}));
    ASSERT_TRUE(d->engine().runUntil([&] { return told.has_value(); }, 20000));
    EXPECT_EQ(told->documentIds.size(), 1u);
}

TEST_F(OwnCredential, ARefusedOrDamagedCredentialLeavesTheDeviceOffline) {
    std::string code = randomCode();
    auto first = device("b", {code});
    first->app().start();
    ASSERT_TRUE(first->engine().runUntil([&] { return credentialFile("b").has_value(); }, 20000));
    ASSERT_TRUE(open(code));
    first.reset();

    struct Case {
        const char* name;
        std::string file;
        const char* logged;
    };
    for (const Case& c :
         {Case{"refused", json{{"user", code}, {"password", std::string(64, 'a')}}.dump(),
               "the store refused this device's credential"},
          Case{"damaged", "{\"user\":", "the store credential file is damaged"}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(engine::DocumentFiles(dir_ / "b").write("storeCredentials.json", c.file));
        auto d = device("b");
        d->app().start();
        ASSERT_TRUE(d->engine().runUntil(
            [&] { return d->engine().log().contains("playing offline games only"); }, 20000));
        EXPECT_TRUE(d->engine().log().contains(c.logged));
        EXPECT_FALSE(inserts(*d, "gameRequest-5", {{"accountCode", code}}));
        EXPECT_EQ(d->globals().accountCode, code);
    }
    // The damaged file is kept for a person to look at.
    bool kept = false;
    for (const auto& entry : fs::directory_iterator(dir_ / "b"))
        kept = kept || entry.path().filename().string().rfind("storeCredentials.json.", 0) == 0;
    EXPECT_TRUE(kept);
}

}  // namespace
}  // namespace vesk::testing
