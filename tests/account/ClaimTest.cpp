// Claims by insert under an id, on both stores: of two claimants of one key exactly one holds it,
// and a claimant that sends its claim again (its answer lost) still holds it.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "account/Claim.h"
#include "account/TestStores.h"
#include "engine/Engine.h"
#include "support/TempDir.h"

namespace vesk::account {
namespace {

using nlohmann::json;
using Outcome = ClaimResult::Outcome;

class ClaimTest : public ::testing::TestWithParam<Backend> {
  protected:
    void SetUp() override {
        engine::EngineConfig config;
        config.documentsDirectory = dir_.path();
        engine_ = std::make_unique<engine::Engine>(config);
        openTestStore(GetParam(), dir_.path(), *engine_, "veskDB-claims-", store_, database_);
    }

    ClaimResult claim(const std::string& id, const json& body) {
        std::optional<ClaimResult> result;
        claimById(*store_, database_, "claims", id, body,
                  [&](const ClaimResult& r) { result = r; });
        EXPECT_TRUE(engine_->runUntil([&] { return result.has_value(); }, 20000));
        return result.value_or(ClaimResult{});
    }

    testing::TempDir dir_;
    std::unique_ptr<engine::Engine> engine_;
    std::unique_ptr<store::DocumentStore> store_;
    std::string database_ = "veskDB";
};

TEST_P(ClaimTest, OfTwoClaimantsOneHoldsTheClaimAndARepeatOfItsOwnStillHoldsIt) {
    const std::string id = *claimId("payment-", "PAY-7");
    const json mine = {{"accountCode", "123456789012"}, {"paymentId", "PAY-7"}};
    const json theirs = {{"accountCode", "987654321098"}, {"paymentId", "PAY-7"}};

    EXPECT_EQ(claim(id, mine).outcome, Outcome::held);
    // Sent again, as after a lost answer: still ours.
    EXPECT_EQ(claim(id, mine).outcome, Outcome::held);
    ClaimResult other = claim(id, theirs);
    EXPECT_EQ(other.outcome, Outcome::taken);
    EXPECT_EQ(other.holder, mine);
    // Another key is another claim.
    EXPECT_EQ(claim(*claimId("payment-", "PAY-8"), theirs).outcome, Outcome::held);
}

INSTANTIATE_TEST_SUITE_P(Stores, ClaimTest, ::testing::Values(Backend::Sqlite, Backend::Couch),
                         backendName);

TEST(ClaimIdTest, KeysMapOneToOneOntoIdsEveryStoreTakes) {
    EXPECT_EQ(claimId("payment-", "PAY-1AB_2"), "payment-PAY-1AB_2");
    // '.' itself is escaped, so no key can write another key's escape.
    EXPECT_EQ(claimId("payment-", "a.b/c"), "payment-a.2eb.2fc");
    EXPECT_NE(claimId("p-", "a.2e"), claimId("p-", "a."));
    EXPECT_EQ(claimId("payment-", ""), std::nullopt);
    EXPECT_EQ(claimId("payment-", std::string(200, 'x')), std::nullopt);
    EXPECT_TRUE(claimId("payment-", std::string(150, 'x')).has_value());
}

}  // namespace
}  // namespace vesk::account
