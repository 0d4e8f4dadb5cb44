#pragma once
// The settings screen with its money flows, on the embedded store or on the loopback
// CouchDB-protocol server, against the payment-service double; a payment sheet that answers as
// the test tells it.
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ScreenFixture.h"
#include "account/PaymentSheet.h"
#include "screens/Settings.h"
#include "screens/SettingsMoney.h"
#include "store/CouchServer.h"
#include "support/PaymentServiceDouble.h"
#include "support/SharedClock.h"

namespace vesk::testing {

enum class Backend { Sqlite, Couch };

inline std::string backendName(const ::testing::TestParamInfo<Backend>& info) {
    return info.param == Backend::Sqlite ? "Sqlite" : "Couch";
}

// A sheet that gives the answer it is told to, on the next loop turn, or holds it until released.
struct ScriptedSheet final : account::PaymentSheet {
    engine::Engine* engine = nullptr;
    int configured = 0;
    account::PaymentSheetConfig config;
    std::vector<account::PaymentRequest> shown;
    std::optional<std::string> answer;
    bool hold = false;
    account::PaymentListener held;

    void configure(const account::PaymentSheetConfig& c) override {
        ++configured;
        config = c;
    }
    void showPayment(const account::PaymentRequest& r, account::PaymentListener l) override {
        shown.push_back(r);
        if (hold) {
            held = std::move(l);
            return;
        }
        engine->post([l, a = answer] { l(a); });
    }
    void release(const std::optional<std::string>& a) {
        auto l = std::move(held);
        held = nullptr;
        if (l) l(a);
    }
};

// The sheet's answer for an approved payment, in the shape the phone sheets give.
inline std::string approvedAnswer(const std::string& id) {
    return nlohmann::json{{"client", {{"environment", "production"}, {"platform", "Android"}}},
                          {"response", {{"id", id}, {"state", "approved"}, {"intent", "sale"}}},
                          {"response_type", "payment"}}
        .dump();
}

// One document of a ledger as the game reads it.
struct LedgerEntry {
    long long amount = 0;
    std::string description;
    std::string payerEmailID;
    std::optional<std::string> paymentID;
};

struct MoneyFixture : ScreenFixture {
    std::unique_ptr<PaymentServiceDouble> service = std::make_unique<PaymentServiceDouble>();
    std::shared_ptr<ScriptedSheet> sheet = std::make_shared<ScriptedSheet>();
    std::unique_ptr<SharedClock> clock;

    // A device whose payment settings point at the double, its store on `backend`, its
    // settings screen with the money flows and `paymentSheet` (the scripted one by default).
    using SheetMaker = std::function<std::shared_ptr<account::PaymentSheet>(engine::Engine&)>;
    void startMoney(Backend backend, const SheetMaker& makeSheet = {}) {
        buildSettings.payPalProductionClientId = service->clientId;
        buildSettings.payPalProductionClientSecret = service->clientSecret;
        buildSettings.payPalSandboxClientId = std::string(60, 'b');
        buildSettings.payPalMerchantName = "Vesk Games";
        if (buildSettings.payPalRestBaseAddress.empty())
            buildSettings.payPalRestBaseAddress = service->address();
        std::string address;
        if (backend == Backend::Couch) {
            auto& server = CouchServer::shared();
            if (!server.available()) {
                if (CouchServer::requiredHere())
                    FAIL() << "CI needs the CouchDB-protocol server: " << server.problem();
                GTEST_SKIP() << "no CouchDB-protocol server here: " << server.problem();
            }
            address = server.address();
            buildSettings.storeApiKey = server.key();
            buildSettings.storeSecretKey = server.secret();
        }
        assembly.paymentSheet = [this, makeSheet](app::App& app) {
            sheet->engine = &app.engine();
            return makeSheet ? makeSheet(app.engine())
                             : std::shared_ptr<account::PaymentSheet>(sheet);
        };
        startDevice({}, 720, address);
        assembly.paymentSheet = nullptr;  // a later device has the platform's own sheet
        if (backend == Backend::Couch && !sameFolder) {
            // Devices started within one second draw the same code; on the shared server each
            // test needs a ledger of its own.
            std::random_device r;
            std::string code = std::to_string(1 + r() % 9);
            while (code.size() < 12)
                code += static_cast<char>('0' + r() % 10);
            d->globals().accountCode = code;
            app::saveSettings(d->app().localFiles());
        }
        clock = std::make_unique<SharedClock>(std::initializer_list<engine::Engine*>{&engine()});
    }

    void enterSettings() {
        ASSERT_TRUE(d->app().gotoScene("settings"));
        clock->advance(1200);
        ASSERT_EQ(current(), "settings");
    }

    void tapAndRun(const std::string& id, double ms = 1000) {
        ASSERT_TRUE(engine().tapView(id)) << id;
        clock->advance(ms);
    }

    // Posts into a ledger as another device would, and waits until the store has it.
    void post(long long amount, std::string account = {}) {
        if (account.empty()) account = d->globals().accountCode;
        bool stored = false;
        account::LedgerAccess access{d->app().store(), d->app().random(), &engine().log()};
        account::postTransaction(
            access,
            account::Posting{amount, account, account::settingsDescription(amount), "EMPTY",
                             std::nullopt},
            [&] { stored = true; });
        ASSERT_TRUE(clock->advanceUntil([&] { return stored; }, 5000));
    }

    std::vector<store::StoredDocument> documents(const std::string& collection) {
        bool done = false;
        std::vector<store::StoredDocument> out;
        d->app().store().listDocuments(
            app::kDatabase, collection,
            [&](const std::vector<store::StoredDocument>& listed) {
                out = listed;
                done = true;
            },
            [&](const store::StoreFailure&) { done = true; });
        clock->advanceUntil([&] { return done; }, 5000);
        return out;
    }

    std::vector<LedgerEntry> ledger(const std::string& account) {
        std::vector<LedgerEntry> out;
        for (const auto& doc : documents(account::ledgerCollection(account))) {
            LedgerEntry e;
            e.amount = account::amountOfInformation(doc.body["information"]).value_or(-999999);
            e.description = doc.body.value("description", "");
            e.payerEmailID = doc.body.value("payerEmailID", "");
            if (doc.body.contains("paymentID")) e.paymentID = doc.body["paymentID"];
            out.push_back(e);
        }
        return out;
    }
    std::vector<LedgerEntry> ownLedger() { return ledger(d->globals().accountCode); }

    double alpha(const std::string& id) {
        auto* v = view(id);
        return v ? v->alpha : -1;
    }
};

}  // namespace vesk::testing
