// `vesk-cli payments list`: what support sees of the payments an installation still looks up.
#include <string>

#include <gtest/gtest.h>

#include "account/PaymentJournal.h"
#include "engine/Files.h"
#include "support/CliProcess.h"

namespace vesk::testing {
namespace {

// Runs the tool twice on one documents directory, first empty and then with two payments written
// by the journal class, so the tool has to read the journal's own format.
TEST(PaymentsCli, ListsThePaymentsTheGameStillLooksUp) {
    TempDir dir;
    std::filesystem::create_directories(dir / "docs");
    auto r = runCli(dir, "payments list --documents '" + (dir / "docs").string() + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "no unsettled payments\n");
    {
        // The block ends the journal and its files before the tool reads the directory.
        engine::DocumentFiles files(dir / "docs");
        account::PaymentJournal journal(files, nullptr);
        ASSERT_TRUE(journal.record({"PAY-1AB", 50, "created", "123456789012", {}, {}}));
        ASSERT_TRUE(journal.record({"PAY-2CD", 100, "approved", "123456789012", {}, {}}));
    }
    r = runCli(dir, "payments list --documents '" + (dir / "docs").string() + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    // Rows keep the order of recording; texts are quoted, amounts are not, and an empty credit
    // prints as a dash.
    EXPECT_EQ(r.out,
              "paymentId\tamount\tstate\taccountCode\tcredit\n"
              "\"PAY-1AB\"\t50\t\"created\"\t\"123456789012\"\t-\n"
              "\"PAY-2CD\"\t100\t\"approved\"\t\"123456789012\"\t-\n");
}

}  // namespace
}  // namespace vesk::testing
