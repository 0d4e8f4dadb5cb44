// A device on an operator's server offers what needs the house only while the house announces
// itself: without a fresh announcement the settings screen shows funding and withdrawal as
// unavailable, with a line saying why, and the game-type menu offers free games only.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "account/HouseAnnouncement.h"
#include "engine/SystemRandom.h"
#include "store/CouchServer.h"
#include "store/StoreFactory.h"
#include "store/TimeStamp.h"
#include "store/couch/CouchOperator.h"
#include "store/couch/CouchStore.h"
#include "support/OperatorSetUp.h"
#include "support/TempDir.h"
#include "support/TestApp.h"

namespace vesk::testing {
namespace {

using nlohmann::json;

class HouseAway : public ::testing::Test {
  protected:
    void SetUp() override {
        auto& server = CouchServer::shared();
        if (!server.available()) {
            if (CouchServer::requiredHere()) FAIL() << server.problem();
            GTEST_SKIP() << "no CouchDB-protocol server here: " << server.problem();
        }
        engine::EngineConfig config;
        config.documentsDirectory = dir_ / "operator";
        operator_ = std::make_unique<engine::Engine>(config);
        admin_ = {server.address(), server.key(), server.secret()};
        ASSERT_TRUE(setUpOperatorServer(*operator_, "veskDB", housePassword_));

        // A device signs itself up at its first start, and the operator opens its account.
        DeviceOptions o;
        o.documents = dir_ / "device";
        o.storeAddress = server.address();
        device_ = std::make_unique<TestDevice>(std::move(o));
        device_->app().start();
        ASSERT_TRUE(
            device_->engine().runUntil([&] { return device_->app().onOperatorServer(); }, 20000));
        ASSERT_TRUE(openOperatorAccount(*operator_, "veskDB", device_->globals().accountCode));
    }

    // The game's databases go again, so that no other test of this process finds the layout.
    void TearDown() override {
        device_.reset();
        announcer_.reset();
        house_.reset();
        if (!operator_) return;
        dropOperatorDatabases();
    }

    void announce() {
        std::string error;
        house_ =
            store::makeCouchStore({admin_.address, store::houseUserName("veskDB"), housePassword_},
                                  operator_->http(), *operator_, operator_->log(), &error);
        ASSERT_TRUE(house_) << error;
        announcer_ = std::make_unique<account::HouseAnnouncer>(
            *house_, operator_->timers(), operator_->log(), "veskDB", store::wallClockMs);
        announcer_->start();
        ASSERT_TRUE(operator_->runUntil([&] { return announcer_->announced() > 0; }, 20000));
    }

    // Opens a scene and lets its fades and the store's answers come.
    void enter(const std::string& scene) {
        ASSERT_TRUE(device_->app().gotoScene(scene));
        device_->engine().advance(1200);
        device_->engine().runUntil([] { return false; }, 1500);
        device_->engine().advance(600);
        ASSERT_EQ(device_->engine().scenes().current(), scene);
    }
    double alpha(const std::string& id) {
        auto* v = device_->view(id);
        return v ? v->alpha : -1;
    }

    TempDir dir_;
    std::unique_ptr<engine::Engine> operator_;
    store::StoreSettings admin_;
    std::string housePassword_ = engine::systemRandomHex(32);
    std::unique_ptr<TestDevice> device_;
    std::unique_ptr<store::DocumentStore> house_;
    std::unique_ptr<account::HouseAnnouncer> announcer_;
};

TEST_F(HouseAway, WithoutTheHouseFundingAndWithdrawalAreUnavailableAndOnlyFreeGamesOffered) {
    enter("settings");
    auto* line = dynamic_cast<engine::Text*>(device_->view("noHouseLine1"));
    ASSERT_NE(line, nullptr) << "the screen says why";
    EXPECT_EQ(line->text, "Funding and withdrawal are unavailable:");
    EXPECT_NE(device_->view("noHouseLine2"), nullptr);
    for (const char* id : {"10", "usd10", "50", "100"})
        EXPECT_LT(alpha(id), 0.5) << id << " is shown as unavailable";
    EXPECT_EQ(alpha("withdrawBalanceBtn"), 0.0);
    // A tap on a funding button starts nothing.
    ASSERT_TRUE(device_->engine().tapView("50"));
    device_->engine().advance(1000);
    EXPECT_EQ(alpha("pleaseWait"), 0.0);
    // The rest of the screen is as it always is.
    EXPECT_EQ(alpha("balanceLabel"), 1.0);
    EXPECT_EQ(alpha("homeBtn"), 0.5);

    enter("gameMenu");
    EXPECT_LT(alpha("Game5Btn"), 0.5);
    EXPECT_LT(alpha("Game100"), 0.5);
    auto* caption = dynamic_cast<engine::Text*>(device_->view("Game15Caption"));
    ASSERT_NE(caption, nullptr);
    EXPECT_NE(caption->text.find("house"), std::string::npos) << caption->text;
    EXPECT_EQ(alpha("freeGameBtn"), 1.0) << "free games are still offered";
    ASSERT_TRUE(device_->engine().tapView("Game5Btn"));
    device_->engine().advance(1000);
    device_->engine().runUntil([] { return false; }, 500);
    device_->engine().advance(1000);
    EXPECT_EQ(device_->engine().scenes().current(), "gameMenu") << "no staked game starts";
}

TEST_F(HouseAway, WithTheHouseAnnouncedEverythingIsOfferedAsAlways) {
    announce();
    enter("settings");
    EXPECT_EQ(device_->view("noHouseLine1"), nullptr);
    for (const char* id : {"10", "usd10", "50", "100"})
        EXPECT_EQ(alpha(id), 1.0) << id;
    enter("gameMenu");
    EXPECT_EQ(alpha("Game5Btn"), 1.0);
    auto* caption = dynamic_cast<engine::Text*>(device_->view("Game15Caption"));
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->text, "online, for a stake of $15");
}

}  // namespace
}  // namespace vesk::testing
