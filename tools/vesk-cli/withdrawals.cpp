// vesk-cli withdrawals list: the withdrawal requests players have made, in store order, each with
// the account's balance now, so the operator knows whom to pay and can see a request whose money
// is no longer there.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "account/Ledger.h"
#include "account/Withdrawal.h"
#include "engine/Engine.h"
#include "store/DocumentStore.h"
#include "store_commands.h"

namespace vesk::cli {
namespace {

constexpr double kAnswerTimeoutMs = 60000;

// A value as it may be printed on one line: outside input, so always as JSON.
std::string shown(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

int list(const std::vector<std::string>& arguments, CommandIo& io) {
    std::vector<std::string> args = arguments;
    store::StoreSettings settings;
    if (!takeStoreSettings(args, settings, io.err, "withdrawals list")) return 2;
    if (!args.empty()) {
        io.err << "usage: vesk-cli withdrawals list [--store ADDRESS]\n";
        return 2;
    }
    engine::Engine engine(engine::EngineConfig{});
    std::string error;
    auto documentStore =
        store::openDocumentStore(settings, engine, engine.http(), engine.log(), &error);
    if (!documentStore) {
        io.err << "vesk-cli withdrawals list: cannot open the store: "
               << maskedText(error, settings) << "\n";
        return 2;
    }
    bool answered = false;
    bool listed = false;
    std::vector<store::StoredDocument> requests;
    store::StoreFailure failure;
    documentStore->listDocuments(
        account::kLedgerDatabase, account::kWithdrawalCollection,
        [&](const std::vector<store::StoredDocument>& docs) {
            requests = docs;
            listed = answered = true;
        },
        [&](const store::StoreFailure& f) {
            failure = f;
            answered = true;
        });
    if (!engine.runUntil([&] { return answered; }, kAnswerTimeoutMs)) {
        io.err << "vesk-cli withdrawals list: the store did not answer\n";
        return 1;
    }
    if (!listed) {
        io.err << "vesk-cli withdrawals list: " << maskedText(failure.message, settings) << "\n";
        return 1;
    }

    // Each account's balance is read once, however many requests it has.
    std::map<std::string, std::optional<long long>> balances;
    auto balanceOf = [&](const std::string& code) -> std::optional<long long> {
        auto it = balances.find(code);
        if (it != balances.end()) return it->second;
        bool done = false;
        std::optional<long long> result;
        long long value = 0;
        account::computeBalance(
            *documentStore, account::kLedgerDatabase, code, value,
            [&](long long b) {
                result = b;
                done = true;
            },
            [&] { done = true; });
        engine.runUntil([&] { return done; }, kAnswerTimeoutMs);
        balances[code] = result;
        return result;
    };

    io.out << "documentId\tcreatedTime\taccountCode\tamount\tbalance\n";
    for (const auto& d : requests) {
        const nlohmann::json& body = d.body;
        nlohmann::json code = body.is_object() && body.contains("accountCode") ? body["accountCode"]
                                                                               : nlohmann::json();
        nlohmann::json amount =
            body.is_object() && body.contains("amount") ? body["amount"] : nlohmann::json();
        std::string balance = "-";
        if (code.is_string() && account::isLedgerAccount(code.get<std::string>()) &&
            code != account::kHouseAccount) {
            auto b = balanceOf(code.get<std::string>());
            balance = b ? std::to_string(*b) : "unreadable";
        }
        io.out << shown(d.documentId) << "\t" << shown(d.createdTime) << "\t" << shown(code) << "\t"
               << shown(amount) << "\t" << balance << "\n";
    }
    return 0;
}

int withdrawals(const std::vector<std::string>& args, CommandIo& io) {
    if (args.empty() || args[0] != "list") {
        io.err << "usage: vesk-cli withdrawals list [--store ADDRESS]\n";
        return 2;
    }
    return list(std::vector<std::string>(args.begin() + 1, args.end()), io);
}

CommandRegistration withdrawalsCommand(
    "withdrawals",
    "withdrawals list [--store ADDRESS]   the withdrawal requests with each account's balance",
    &withdrawals);

}  // namespace
}  // namespace vesk::cli
