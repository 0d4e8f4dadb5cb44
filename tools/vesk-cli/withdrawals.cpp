// vesk-cli withdrawals: what the operator who pays withdrawals works with. `list` prints the
// withdrawal requests in store order, each with the debit it was made with, whether it is paid,
// and the account's balance now, so a request whose money is no longer there shows. `paid ID`
// records one request as paid: a document of its own, inserted once; the request itself stays as
// it was stored.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "account/Ledger.h"
#include "account/Withdrawal.h"
#include "account/WithdrawalRecords.h"
#include "engine/Engine.h"
#include "store/DocumentStore.h"
#include "store/TimeStamp.h"
#include "store_commands.h"

namespace vesk::cli {
namespace {

constexpr double kAnswerTimeoutMs = 60000;
constexpr const char* kUsage =
    "usage: vesk-cli withdrawals list [--store ADDRESS]\n"
    "       vesk-cli withdrawals paid ID [--store ADDRESS]\n";

// A value as it may be printed on one line: outside input, so always as JSON.
std::string shown(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json member(const nlohmann::json& body, const char* key) {
    return body.is_object() && body.contains(key) ? body[key] : nlohmann::json();
}

// One store, one engine to wait on its answers with, and the command's name for messages.
struct Session {
    engine::Engine engine{engine::EngineConfig{}};
    store::StoreSettings settings;
    std::unique_ptr<store::DocumentStore> store;
    std::string command;

    bool open(CommandIo& io) {
        std::string error;
        store = store::openDocumentStore(settings, engine, engine.http(), engine.log(), &error);
        if (!store) {
            io.err << "vesk-cli " << command
                   << ": cannot open the store: " << maskedText(error, settings) << "\n";
        }
        return store != nullptr;
    }

    // Runs the loop until `answered`; false (and a message) when the store never answers.
    template <typename Done>
    bool wait(Done answered, CommandIo& io) {
        if (engine.runUntil(answered, kAnswerTimeoutMs)) return true;
        io.err << "vesk-cli " << command << ": the store did not answer\n";
        return false;
    }

    void failed(const store::StoreFailure& f, CommandIo& io, const std::string& what) {
        io.err << "vesk-cli " << command << ": " << what << ": " << maskedText(f.message, settings)
               << "\n";
    }
};

struct Listing {
    std::optional<std::vector<store::StoredDocument>> documents;
    store::StoreFailure failure;
    bool answered = false;
};

Listing listAll(Session& s, const std::string& collection) {
    Listing l;
    s.store->listDocuments(
        account::kLedgerDatabase, collection,
        [&l](const std::vector<store::StoredDocument>& docs) {
            l.documents = docs;
            l.answered = true;
        },
        [&l](const store::StoreFailure& f) {
            l.failure = f;
            l.answered = true;
        });
    s.engine.runUntil([&l] { return l.answered; }, kAnswerTimeoutMs);
    return l;
}

int list(std::vector<std::string> args, CommandIo& io) {
    Session s;
    s.command = "withdrawals list";
    if (!takeStoreSettings(args, s.settings, io.err, s.command)) return 2;
    if (!args.empty()) {
        io.err << kUsage;
        return 2;
    }
    if (!s.open(io)) return 2;
    Listing requests = listAll(s, account::kWithdrawalCollection);
    if (!requests.answered) {
        io.err << "vesk-cli withdrawals list: the store did not answer\n";
        return 1;
    }
    if (!requests.documents) {
        s.failed(requests.failure, io, "the requests");
        return 1;
    }
    // What is paid, by request id; a store without any paid record has no such collection yet.
    std::optional<std::map<std::string, nlohmann::json>> paid;
    Listing records = listAll(s, account::kWithdrawalPaidCollection);
    if (records.documents) {
        paid.emplace();
        for (const auto& d : *records.documents) {
            nlohmann::json request = member(d.body, "requestId");
            if (request.is_string() &&
                account::paidRecordId(request.get<std::string>()) == d.documentId)
                (*paid)[request.get<std::string>()] = member(d.body, "paidTime");
        }
    } else if (records.failure.httpCode == 404) {
        paid.emplace();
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
            *s.store, account::kLedgerDatabase, code, value,
            [&](long long b) {
                result = b;
                done = true;
            },
            [&] { done = true; });
        s.engine.runUntil([&] { return done; }, kAnswerTimeoutMs);
        balances[code] = result;
        return result;
    };

    io.out << "documentId\tcreatedTime\taccountCode\tamount\tbalance\tdebit\tpaid\n";
    for (const auto& d : *requests.documents) {
        nlohmann::json code = member(d.body, "accountCode");
        nlohmann::json debit = member(d.body, account::kDebitIdKey);
        std::string balance = "-";
        if (code.is_string() && account::isLedgerAccount(code.get<std::string>()) &&
            code != account::kHouseAccount) {
            auto b = balanceOf(code.get<std::string>());
            balance = b ? std::to_string(*b) : "unreadable";
        }
        std::string paidWhen = "unreadable";
        if (paid) {
            auto it = paid->find(d.documentId);
            paidWhen = it == paid->end() ? "-" : shown(it->second);
        }
        io.out << shown(d.documentId) << "\t" << shown(d.createdTime) << "\t" << shown(code) << "\t"
               << shown(member(d.body, "amount")) << "\t" << balance << "\t"
               << (debit.is_null() ? std::string("-") : shown(debit)) << "\t" << paidWhen << "\n";
    }
    return 0;
}

int paid(std::vector<std::string> args, CommandIo& io) {
    Session s;
    s.command = "withdrawals paid";
    if (!takeStoreSettings(args, s.settings, io.err, s.command)) return 2;
    if (args.size() != 1 || args[0].empty()) {
        io.err << kUsage;
        return 2;
    }
    const std::string requestId = args[0];
    std::optional<std::string> recordId = account::paidRecordId(requestId);
    if (!recordId) {
        io.err << "vesk-cli withdrawals paid: no withdrawal request has that id\n";
        return 1;
    }
    if (!s.open(io)) return 2;

    // The request must be there: a record of paying nothing would hide a typing mistake.
    std::optional<store::StoredDocument> request;
    std::optional<store::StoreFailure> failure;
    s.store->fetchDocument(
        account::kLedgerDatabase, account::kWithdrawalCollection, requestId,
        [&](const store::StoredDocument& d) { request = d; },
        [&](const store::StoreFailure& f) { failure = f; });
    if (!s.wait([&] { return request || failure; }, io)) return 1;
    if (failure) {
        if (failure->httpCode == 404) {
            io.err << "vesk-cli withdrawals paid: no withdrawal request " << shown(requestId)
                   << "\n";
        } else {
            s.failed(*failure, io, "reading the request");
        }
        return 1;
    }

    // Paid once: a record already there (or one another operator inserts first, whose time
    // differs) refuses this one.
    std::string now = store::nowStamp();
    nlohmann::json body = account::paidRecordBody(requestId, request->body, now);
    std::optional<store::StoredDocument> existing;
    failure.reset();
    s.store->fetchDocument(
        account::kLedgerDatabase, account::kWithdrawalPaidCollection, *recordId,
        [&](const store::StoredDocument& d) { existing = d; },
        [&](const store::StoreFailure& f) { failure = f; });
    if (!s.wait([&] { return existing || failure; }, io)) return 1;
    if (existing) {
        io.err << "vesk-cli withdrawals paid: " << shown(requestId)
               << " is recorded as paid already (" << shown(member(existing->body, "paidTime"))
               << ")\n";
        return 1;
    }
    if (failure->httpCode != 404) {
        s.failed(*failure, io, "reading the paid records");
        return 1;
    }
    std::optional<store::StoredDocument> stored;
    failure.reset();
    s.store->insertDocumentWithId(
        account::kLedgerDatabase, account::kWithdrawalPaidCollection, *recordId, body,
        [&](const store::StoredDocument& d) { stored = d; },
        [&](const store::StoreFailure& f) { failure = f; });
    if (!s.wait([&] { return stored || failure; }, io)) return 1;
    if (failure) {
        if (failure->httpCode == 409) {
            io.err << "vesk-cli withdrawals paid: " << shown(requestId)
                   << " is recorded as paid already\n";
        } else {
            s.failed(*failure, io, "recording the payment");
        }
        return 1;
    }
    io.out << shown(requestId) << "\tpaid\t" << shown(now) << "\t"
           << shown(member(request->body, "accountCode")) << "\t"
           << shown(member(request->body, "amount")) << "\n";
    return 0;
}

int withdrawals(const std::vector<std::string>& args, CommandIo& io) {
    std::vector<std::string> rest(args.empty() ? args.end() : args.begin() + 1, args.end());
    if (!args.empty() && args[0] == "list") return list(std::move(rest), io);
    if (!args.empty() && args[0] == "paid") return paid(std::move(rest), io);
    io.err << kUsage;
    return 2;
}

CommandRegistration withdrawalsCommand(
    "withdrawals",
    "withdrawals list|paid ID [--store ADDRESS]   the withdrawal requests with their debit, paid "
    "state and each account's balance; record one as paid",
    &withdrawals);

}  // namespace
}  // namespace vesk::cli
