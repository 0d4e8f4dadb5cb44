// vesk-cli payments list: the payments an installation of the game has started or heard of and
// not yet seen to the end (credited, or known not taken), from its journal, for support: each is
// still looked up by the game at every start until it is settled.
#include <filesystem>
#include <string>
#include <vector>

#include "account/PaymentJournal.h"
#include "command.h"
#include "engine/Files.h"

namespace vesk::cli {
namespace {

// Outside input: printed as JSON so no value can break the table.
std::string shown(const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

int list(const std::vector<std::string>& args, CommandIo& io) {
    std::filesystem::path folder = engine::defaultDataDirectory();
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--documents" && i + 1 < args.size()) {
            folder = args[++i];
        } else {
            io.err << "usage: vesk-cli payments list [--documents DIR]\n";
            return 2;
        }
    }
    engine::DocumentFiles files(folder);
    engine::BoundedRead file = files.readAtMost(account::PaymentJournal::kFileName,
                                                account::PaymentJournal::kMaxFileBytes);
    if (file.status == engine::BoundedRead::Status::missing) {
        io.out << "no unsettled payments\n";
        return 0;
    }
    if (file.status != engine::BoundedRead::Status::read) {
        io.err << "vesk-cli payments list: the journal cannot be read whole\n";
        return 1;
    }
    int unreadable = 0;
    std::string why;
    auto payments = account::PaymentJournal::parse(file.text, unreadable, why);
    io.out << "paymentId\tamount\tstate\taccountCode\tcredit\n";
    for (const auto& p : payments) {
        io.out << shown(p.paymentId) << "\t" << p.amount << "\t" << shown(p.state) << "\t"
               << shown(p.accountCode) << "\t" << (p.creditId.empty() ? "-" : shown(p.creditId))
               << "\n";
    }
    if (!why.empty()) {
        io.err << "vesk-cli payments list: the journal is damaged: " << why << "\n";
        return 1;
    }
    return 0;
}

int payments(const std::vector<std::string>& args, CommandIo& io) {
    if (args.empty() || args[0] != "list") {
        io.err << "usage: vesk-cli payments list [--documents DIR]\n";
        return 2;
    }
    return list(std::vector<std::string>(args.begin() + 1, args.end()), io);
}

CommandRegistration paymentsCommand(
    "payments",
    "payments list [--documents DIR]   payments the game still looks up, from its journal",
    &payments);

}  // namespace
}  // namespace vesk::cli
