/*
 * Keeps the open payments as a list in memory and mirrors it in one JSON file. Loading parses the
 * text, passes each entry through a type check and then a check of its content, and sets a damaged
 * file aside. A change is made on a copy of the list, the whole copy is saved, and it then becomes
 * the list in memory even if the write failed. load() has to come before changes, because a save
 * writes the list from memory and would leave out entries that were not read.
 */
#include "account/PaymentJournal.h"

#include <algorithm>

#include "account/Information.h"
#include "account/Ledger.h"
#include "store/JsonLimits.h"

namespace vesk::account {

namespace {

using nlohmann::json;

// The file nests four levels deep; anything deeper is not ours and is never parsed.
constexpr int kMaxFileNesting = 16;
// Longest id or state accepted, in bytes.
constexpr std::size_t kMaxText = 200;

// Accepts the visible ASCII characters from '!' to '~', so spaces, control characters and an empty
// text are refused. Bytes from 0x80 up fail one of the two comparisons whether char is signed or
// not.
bool plainText(const std::string& s) {
    return !s.empty() && s.size() <= kMaxText &&
           std::all_of(s.begin(), s.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

bool fundingAmount(int amount) {
    return amount == 10 || amount == 50 || amount == 100;
}

// An entry as the game writes it; anything else, down to one changed digit of the credit, is
// refused, since it would credit another amount or another account.
bool valid(const JournaledPayment& p) {
    if (!plainText(p.paymentId) || !fundingAmount(p.amount) || !plainText(p.state) ||
        !isLedgerAccount(p.accountCode) || p.accountCode == kHouseAccount)
        return false;
    // The credit's id and body come together or not at all: without an id the body must still be
    // null.
    if (p.creditId.empty()) return p.creditBody.is_null();
    if (!plainText(p.creditId) || !p.creditBody.is_object()) return false;
    auto information = p.creditBody.find("information");
    auto id = p.creditBody.find("paymentID");
    // The credit has to carry the payment's own amount and id. For a payment of 50, a body whose
    // information decodes to 10 is refused, and so is one that does not decode, since an empty
    // result equals no amount.
    return information != p.creditBody.end() && amountOfInformation(*information) == p.amount &&
           id != p.creditBody.end() && *id == p.paymentId;
}

json written(const JournaledPayment& p) {
    json entry = {{"paymentId", p.paymentId},
                  {"amount", p.amount},
                  {"state", p.state},
                  {"account", p.accountCode}};
    // Both credit keys are left out together, which is the form read() takes for a payment without
    // a credit.
    if (!p.creditId.empty()) {
        entry["creditId"] = p.creditId;
        entry["creditBody"] = p.creditBody;
    }
    return entry;
}

std::optional<JournaledPayment> read(const json& entry) {
    if (!entry.is_object()) return std::nullopt;
    JournaledPayment p;
    auto text = [&](const char* key, std::string& out) {
        auto it = entry.find(key);
        if (it == entry.end() || !it->is_string()) return false;
        out = it->get<std::string>();
        return true;
    };
    auto amount = entry.find("amount");
    if (!text("paymentId", p.paymentId) || !text("state", p.state) ||
        !text("account", p.accountCode) || amount == entry.end() || !amount->is_number_integer() ||
        amount->get<long long>() > 100)
        return std::nullopt;
    p.amount = static_cast<int>(amount->get<long long>());
    // One of the two keys is enough to claim a credit, and then both must be there; an entry with
    // a lone creditId or creditBody is refused.
    if (entry.contains("creditId") || entry.contains("creditBody")) {
        if (!text("creditId", p.creditId) || !entry.contains("creditBody")) return std::nullopt;
        p.creditBody = entry["creditBody"];
    }
    if (!valid(p)) return std::nullopt;
    return p;
}

}  // namespace

// Reads nothing yet. The files are held by reference and must outlive the journal; the log may be
// null.
PaymentJournal::PaymentJournal(const engine::DocumentFiles& files, engine::Log* log)
    : files_(files), log_(log) {}

// Reports trouble in two ways. A text unusable as a whole gives an empty list, a count of 0 and a
// reason. Otherwise the good entries are returned and the rest counted: of four entries, one with
// amount 20 and one repeating an earlier id, two come back and unreadable is 2. why is written
// only when something is wrong, so the caller must pass it in empty.
std::vector<JournaledPayment> PaymentJournal::parse(const std::string& text, int& unreadable,
                                                    std::string& why) {
    std::vector<JournaledPayment> out;
    unreadable = 0;
    if (!store::textWithinDepth(text, kMaxFileNesting)) {
        why = "it nests too deep";
        return out;
    }
    // With exceptions turned off a text that is not JSON comes back as a discarded value, which
    // the next test catches.
    json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("payments") ||
        !doc["payments"].is_array()) {
        why = "it is not a list of payments";
        return out;
    }
    for (const json& entry : doc["payments"]) {
        auto p = read(entry);
        if (!p) {
            ++unreadable;
            continue;
        }
        // One entry per payment: a second one of the same id is not ours.
        auto same = std::find_if(out.begin(), out.end(), [&](const JournaledPayment& q) {
            return q.paymentId == p->paymentId;
        });
        if (same != out.end()) {
            ++unreadable;
            continue;
        }
        out.push_back(std::move(*p));
    }
    if (unreadable > 0) why = std::to_string(unreadable) + " payment(s) in it do not read";
    return out;
}

void PaymentJournal::load() {
    if (loaded_) return;
    // Set before the file is touched, so a failed read counts as the one load too, and a later
    // call cannot replace entries recorded since.
    loaded_ = true;
    if (!files_.exists(kFileName)) return;
    engine::BoundedRead file = files_.readAtMost(kFileName, kMaxFileBytes);
    std::string why;
    int unreadable = 0;
    switch (file.status) {
        case engine::BoundedRead::Status::read:
            payments_ = parse(file.text, unreadable, why);
            break;
        case engine::BoundedRead::Status::tooLarge:
            why = "it is too large";
            break;
        default:
            why = "it cannot be read as a file";
            break;
    }
    // An empty reason means the file was read and each entry in it was accepted, so it stays as it
    // is.
    if (why.empty()) return;
    auto aside = files_.keepAside(kFileName);
    if (log_) {
        log_->info("payments: the journal is damaged (" + why + "); " +
                   (aside ? "kept as " + *aside : std::string("it could not be kept aside")));
    }
    // A file that could not be kept aside is not written over: it may hold what we cannot read.
    if (!aside) return;
    // The entries that survived go into a new file under the usual name; when none did, no file is
    // written.
    if (!payments_.empty() && !save(payments_) && log_)
        log_->info("payments: the journal could not be written again");
}

// The pointer leads into the list and is no longer valid once record() or forget() has replaced
// it.
const JournaledPayment* PaymentJournal::find(const std::string& paymentId) const {
    for (const auto& p : payments_)
        if (p.paymentId == paymentId) return &p;
    return nullptr;
}

bool PaymentJournal::record(const JournaledPayment& payment) {
    if (!valid(payment)) {
        if (log_) log_->info("payments: not a payment to journal");
        return false;
    }
    // The argument may itself be an entry of payments_, because it is copied into the new list
    // before the old one is replaced. An entry of the same id is overwritten in its place; a new
    // one goes to the end.
    std::vector<JournaledPayment> next = payments_;
    auto it = std::find_if(next.begin(), next.end(), [&](const JournaledPayment& p) {
        return p.paymentId == payment.paymentId;
    });
    if (it != next.end()) {
        *it = payment;
    } else {
        next.push_back(payment);
    }
    bool saved = save(next);
    payments_ = std::move(next);
    return saved;
}

void PaymentJournal::forget(const std::string& paymentId) {
    std::vector<JournaledPayment> next = payments_;
    std::erase_if(next, [&](const JournaledPayment& p) { return p.paymentId == paymentId; });
    // An unknown id removes nothing, so the file is not written again.
    if (next.size() == payments_.size()) return;
    // Should the file keep it, the next start looks the payment up once more and finds it
    // settled; nothing is credited twice.
    if (!save(next) && log_) log_->info("payments: a settled payment could not be cleared");
    payments_ = std::move(next);
}

bool PaymentJournal::save(const std::vector<JournaledPayment>& payments) const {
    // An empty journal is the absence of the file. If there is none already, that counts as saved.
    if (payments.empty()) {
        if (files_.exists(kFileName) && !files_.remove(kFileName)) return false;
        return true;
    }
    json all = json::array();
    for (const auto& p : payments)
        all.push_back(written(p));
    std::string text;
    // The ids, state and account were checked on the way in, but texts inside a credit body may
    // not be UTF-8, and dump() throws on those.
    try {
        text = json{{"payments", std::move(all)}}.dump();
    } catch (const json::exception& e) {
        if (log_) log_->info(std::string("payments: the journal not written: ") + e.what());
        return false;
    }
    // load() reads with the same limit, so a larger file would be turned away at the next start.
    // The file on disk is left as it was.
    if (text.size() > kMaxFileBytes) {
        if (log_) log_->info("payments: the journal would be too large");
        return false;
    }
    if (!files_.write(kFileName, text)) {
        if (log_) log_->info("payments: the journal could not be written");
        return false;
    }
    return true;
}

}  // namespace vesk::account
