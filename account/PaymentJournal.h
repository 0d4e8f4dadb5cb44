#pragma once
// The payments the game has started and not yet seen to the end, in a small file beside the
// posting queue's: written before the player can pay, so that a payment the service takes is
// looked up and credited even when the game is closed, killed or loses an answer on the way.
// An entry leaves only when its payment is credited, or the service says nothing was taken.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/Files.h"
#include "engine/Log.h"

namespace vesk::account {

struct JournaledPayment {
    std::string paymentId;
    int amount = 0;           // 10, 50 or 100 dollars
    std::string state;        // as last heard: "created" by the game, or the sheet's "approved"
    std::string accountCode;  // the account it funds
    // Fixed once the ledger has been read and holds no credit of it: the credit's document id
    // and body, sent as they are however often the credit is tried.
    std::string creditId;
    nlohmann::json creditBody;

    bool operator==(const JournaledPayment&) const = default;
};

class PaymentJournal {
  public:
    static constexpr const char* kFileName = "paymentJournal.json";
    // Far more than a few open payments take; a larger file is not ours.
    static constexpr std::size_t kMaxFileBytes = 256 * 1024;

    PaymentJournal(const engine::DocumentFiles& files, engine::Log* log);

    // Reads the file, once. A damaged file is kept aside (never used, never lost) and the entries
    // in it that still read are kept and written to a new one.
    void load();

    // Adds the payment, or replaces the entry of its id, and writes the file. False when it is
    // not a valid entry (nothing changes) or the file could not be written (it is kept in memory
    // all the same, for this run).
    bool record(const JournaledPayment& payment);
    // The payment is settled: its entry goes.
    void forget(const std::string& paymentId);

    const std::vector<JournaledPayment>& payments() const { return payments_; }
    const JournaledPayment* find(const std::string& paymentId) const;

    // The entries of a journal file's text that read; `unreadable` counts the others, `why`
    // says what, if anything, made the text unusable as a whole.
    static std::vector<JournaledPayment> parse(const std::string& text, int& unreadable,
                                               std::string& why);

  private:
    bool save(const std::vector<JournaledPayment>& payments) const;

    const engine::DocumentFiles& files_;
    engine::Log* log_;
    std::vector<JournaledPayment> payments_;
    bool loaded_ = false;
};

}  // namespace vesk::account
