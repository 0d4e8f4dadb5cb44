#pragma once
// The house's withdrawal desk. A device asks for its balance (a document of "withdrawalAsk"
// naming its account); the desk, one ask at a time, reads the account's ledger afresh, refuses
// below 100 (the answer says why), and otherwise debits the whole balance ("account closure"),
// stores the operator's withdrawal request tied to the debit's id and credits the house its fee
// of 1. One open withdrawal per account: an ask while the account's last request is not yet
// paid is refused, so two installations of one account asking at once make one request.
//
// Every step is in the store before the next is taken: the planned debit and its followers go
// into the desk's journal under the ask's id, then under the account's debit claim (the one
// every debit of the account takes), and only then are they sent, each under its fixed id. A
// house stopped at any point and started again finds the journal and sends the same documents
// again, which the store keeps once; the answer to the device is written last.
#include <deque>
#include <memory>
#include <set>
#include <string>

#include "house/House.h"

namespace vesk::house {

class WithdrawalDesk final : public Desk {
  public:
    WithdrawalDesk();
    ~WithdrawalDesk() override;

    std::string name() const override { return "withdrawal"; }
    std::vector<std::string> collections() const override;
    void start(HouseContext& house, std::function<void()> ready) override;
    void handle(const std::string& collection, const store::StoredDocument& document) override;
    std::size_t open() const override { return queue_.size() + (busy_ ? 1 : 0); }

    // Asks answered since the start (withdrawn or refused), for the log and tests.
    std::size_t answered() const { return answered_; }

  private:
    struct Ask {
        std::string id;
        std::string accountCode;
    };
    struct Run;
    void next();
    void finished(const std::string& askId, bool answered);
    void retryLater(const std::string& why);

    HouseContext* house_ = nullptr;
    std::deque<Ask> queue_;
    // Asks queued or under way, and asks answered this run: a document handed again is not
    // taken on twice.
    std::set<std::string> known_;
    bool busy_ = false;
    int failures_ = 0;
    std::size_t answered_ = 0;
    engine::TimerId retry_ = 0;
    engine::Lifetime lifetime_;
};

}  // namespace vesk::house
