// vesk-cli ledger: encode and decode a transaction's hidden amount, post to a ledger and read a
// balance, against the embedded store or a hosted one.
#include <cstdlib>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "account/Ledger.h"
#include "command.h"
#include "engine/Engine.h"
#include "store/StoreFactory.h"
#include "store_commands.h"

namespace vesk::cli {
namespace {

// Used both in the tool's command list and in the messages of ledger() below.
constexpr const char* kUsage =
    "ledger encode AMOUNT | ledger decode [JSON-ARRAY] | ledger post AMOUNT ACCOUNT [DESCRIPTION] "
    "| ledger balance ACCOUNT   (post/balance: [--store ADDRESS] [--key-file FILE | --key KEY "
    "--secret SECRET]; see vesk-cli store help for the keys)";

// Takes an optional sign and 1 to 12 digits, with nothing before, between or after them. "-250"
// gives -250, while "", "+" and "2.5" give nullopt.
std::optional<std::int64_t> parseAmount(const std::string& text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    // The limit of 12 digits keeps value far below the 64-bit maximum, so the loop needs no
    // overflow check.
    if (i == text.size() || text.size() - i > 12) return std::nullopt;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

int encode(const std::vector<std::string>& args, CommandIo& io) {
    if (args.size() != 1) {
        io.err << "usage: vesk-cli ledger encode AMOUNT\n";
        return 2;
    }
    auto amount = parseAmount(args[0]);
    if (!amount) {
        io.err << "vesk-cli ledger encode: not a whole amount: " << args[0] << "\n";
        return 2;
    }
    common::RandomGenerator random;
    std::string error;
    // An amount that parses can still be refused here, and error then holds the reason.
    auto list = account::encodeInformation(*amount, random, &error);
    if (!list) {
        io.err << "vesk-cli ledger encode: " << error << "\n";
        return 2;
    }
    io.out << nlohmann::json(*list).dump() << "\n";
    return 0;
}

// Text that is not JSON and JSON that holds no amount both print "invalid" and return 1, a
// negative answer and not a usage error.
int decode(const std::vector<std::string>& args, CommandIo& io) {
    if (args.size() > 1) {
        io.err << "usage: vesk-cli ledger decode [JSON-ARRAY]\n";
        return 2;
    }
    std::string text;
    if (args.empty()) {
        // Without an argument the array is read from the input stream up to its end.
        text.assign(std::istreambuf_iterator<char>(io.in), std::istreambuf_iterator<char>());
    } else {
        text = args[0];
    }
    // The false turns exceptions off: bad JSON gives a discarded value, which has to be tested
    // before amountOfInformation sees it.
    auto value = nlohmann::json::parse(text, nullptr, false);
    auto amount = value.is_discarded() ? std::nullopt : account::amountOfInformation(value);
    if (!amount) {
        io.out << "invalid\n";
        return 1;
    }
    io.out << *amount << "\n";
    return 0;
}

// Opens the store the settings name and runs `start` on it; waits for the answer.
int withStore(
    const store::StoreSettings& settings, CommandIo& io,
    const std::function<void(store::DocumentStore&, engine::Engine&, bool& done)>& start) {
    // The store is given this engine and its parts, so the engine is declared first and destroyed
    // last.
    engine::Engine engine(engine::EngineConfig{});
    std::string error;
    auto store = store::openDocumentStore(settings, engine, engine.http(), engine.log(), &error);
    if (!store) {
        io.err << "vesk-cli ledger: cannot open the store: " << maskedText(error, settings) << "\n";
        return 2;
    }
    // The callbacks passed on by start set this flag, and runUntil keeps the engine going until it
    // is set or the limit is reached.
    bool done = false;
    start(*store, engine, done);
    if (!engine.runUntil([&] { return done; }, 120000)) {
        io.err << "vesk-cli ledger: the store did not answer\n";
        return 1;
    }
    // Not an exit status: it tells the caller that an answer came and that the caller must judge
    // it. A status of 0 or more means the command ends with it.
    return -1;
}

// Works on its own copy of args, because takeStoreSettings deals with the store options first and
// the words are counted after that.
int post(std::vector<std::string> args, CommandIo& io) {
    store::StoreSettings settings;
    if (!takeStoreSettings(args, settings, io.err, "ledger post")) return 2;
    if (args.size() < 2 || args.size() > 3) {
        io.err << "usage: vesk-cli ledger post AMOUNT ACCOUNT [DESCRIPTION] [--store ADDRESS]\n";
        return 2;
    }
    // The amount and account are checked before withStore, so bad input never opens a store.
    auto amount = parseAmount(args[0]);
    if (!amount) {
        io.err << "vesk-cli ledger post: not a whole amount: " << args[0] << "\n";
        return 2;
    }
    if (!account::isLedgerAccount(args[1])) {
        io.err << "vesk-cli ledger post: an account is 12 digits (the first 1 to 9) or house\n";
        return 2;
    }
    // Without a description argument, settingsDescription supplies one from the amount.
    account::Posting posting{*amount, args[1],
                             args.size() == 3 ? args[2] : account::settingsDescription(*amount),
                             "EMPTY", std::nullopt};
    bool stored = false;
    std::string reason;
    common::RandomGenerator random;
    int status = withStore(settings, io,
                           [&](store::DocumentStore& store, engine::Engine& engine, bool& done) {
                               // Both callbacks set done, so a refusal ends the wait at once;
                               // stored alone tells success from failure.
                               account::postTransaction(
                                   account::LedgerAccess{store, random, &engine.log()}, posting,
                                   [&] { stored = done = true; },
                                   [&](const std::string& r) { reason = r, done = true; });
                           });
    // withStore has already printed the reason, so nothing is added here.
    if (status >= 0) return status;
    if (!stored) {
        io.err << "vesk-cli ledger post: not posted: " << maskedText(reason, settings) << "\n";
        return 1;
    }
    io.out << "posted " << *amount << " to " << account::ledgerCollection(posting.accountCode)
           << "\n";
    return 0;
}

int balance(std::vector<std::string> args, CommandIo& io) {
    store::StoreSettings settings;
    if (!takeStoreSettings(args, settings, io.err, "ledger balance")) return 2;
    if (args.size() != 1 || !account::isLedgerAccount(args[0])) {
        io.err << "usage: vesk-cli ledger balance ACCOUNT [--store ADDRESS]\n";
        return 2;
    }
    // computeBalance is given this variable to work on, and it is what gets printed; the success
    // callback ignores its argument and only sets the flags.
    long long accountBalance = 0;
    bool read = false;
    int status = withStore(
        settings, io, [&](store::DocumentStore& store, engine::Engine& engine, bool& done) {
            account::computeBalance(
                store, account::kLedgerDatabase, args[0], accountBalance,
                [&](long long) { read = done = true; }, [&] { done = true; }, &engine.log());
        });
    if (status >= 0) return status;
    // The failure callback sets done but not read, so a failed reading is never printed as a
    // balance of 0.
    if (!read) {
        io.err << "vesk-cli ledger balance: the store could not be read\n";
        return 1;
    }
    io.out << accountBalance << "\n";
    return 0;
}

int ledger(const std::vector<std::string>& args, CommandIo& io) {
    if (args.empty()) {
        io.err << "usage: vesk-cli " << kUsage << "\n";
        return 2;
    }
    // The sub-commands get the words after their own name, so their counts and positions start at
    // the first real argument.
    std::vector<std::string> rest(args.begin() + 1, args.end());
    if (args[0] == "encode") return encode(rest, io);
    if (args[0] == "decode") return decode(rest, io);
    if (args[0] == "post") return post(rest, io);
    if (args[0] == "balance") return balance(rest, io);
    io.err << "vesk-cli ledger: unknown sub-command '" << args[0] << "'\nusage: vesk-cli " << kUsage
           << "\n";
    return 2;
}

const CommandRegistration reg("ledger", kUsage, &ledger);

}  // namespace
}  // namespace vesk::cli
