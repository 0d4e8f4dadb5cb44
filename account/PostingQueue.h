#pragma once
// Postings that are sent until the store has them. A posting gets its document id and its body
// (with the drawn filler digits) before its first attempt and keeps both, so sending it again after
// a failure or a lost answer can never store it twice: the store takes a repeat of the same id and
// body as the insert it already holds. The postings of a chain go one after another, each only
// once the one before is stored. Unfinished chains are kept in a small file in the documents
// directory and finished at the next start, so closing the game mid-chain moves no money halfway.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/Files.h"
#include "engine/Log.h"
#include "engine/Timers.h"
#include "store/DocumentStore.h"

namespace vesk::account {

// One posting made ready to send: where it goes and exactly what is stored. With a `collection`
// it is a plain document of that collection instead (never of a ledger), kept and sent the same
// way; `accountCode` and `amount` then mean nothing.
struct PreparedPosting {
    std::string accountCode;
    std::int64_t amount = 0;
    std::string documentId;
    nlohmann::json body;
    std::string collection;
};

// How long to wait before sending a posting again: the first delay, doubled after every failure up
// to the longest, each drawn at random between half of it and all of it so that many devices that
// failed together do not come back together.
struct RetryPolicy {
    double firstDelayMs = 1000;
    double longestDelayMs = 60000;
};

// A prepared posting as the queue's file keeps it, and back. A posting read back must still be
// one the game could have made: a ledger account, a plain id, a body whose `information` is its
// amount; a plain document never of a ledger collection. Nothing otherwise.
nlohmann::json writePosting(const PreparedPosting& p);
std::optional<PreparedPosting> readPosting(const nlohmann::json& entry);

class PostingQueue {
  public:
    // The file of unfinished chains, in the documents directory.
    static constexpr const char* kFileName = "ledgerPostings.json";
    // Far more than a few unfinished chains take; a larger file is not ours.
    static constexpr std::size_t kMaxFileBytes = 256 * 1024;

    PostingQueue(store::DocumentStore& store, engine::Timers& timers,
                 const engine::DocumentFiles& files, engine::Log* log, RetryPolicy policy = {});
    ~PostingQueue();
    PostingQueue(const PostingQueue&) = delete;
    PostingQueue& operator=(const PostingQueue&) = delete;

    using Dropped = std::function<void(const std::string& reason)>;

    // Saves the chain, then posts it into `database`. `whenDone` runs once the last posting is
    // stored. `endsShort` is why a posting after these could not be made at all: then `onDropped`
    // runs with it instead of `whenDone`, once these are stored. An empty chain finishes at once.
    void add(const std::string& database, std::vector<PreparedPosting> postings,
             std::function<void()> whenDone, std::optional<std::string> endsShort = std::nullopt,
             Dropped onDropped = {});

    // Sends again the chains a previous run left unfinished. Once, at start-up. A damaged file is
    // kept aside (never used, never lost) and the chains in it that still read are sent.
    void resume();

    std::size_t unfinishedChains() const;

    // A posting sent once, outside the queue, whose outcome may stay unknown, and the postings
    // that must follow it if, and only if, it is stored (each sent on its own, none waiting for
    // another). Kept in the file from before its attempt, so
    // that a game closed meanwhile looks for it at the next start. Returns its key.
    std::uint64_t holdUntilKnown(const std::string& database, PreparedPosting once,
                                 std::vector<PreparedPosting> then);
    // The attempt's outcome is known: stored, the postings that follow are added (`whenDone` runs
    // once all of them are stored); not stored, it is forgotten.
    void known(std::uint64_t key, bool stored, std::function<void()> whenDone = {});
    // The store could not say: the posting stays to be looked for by settle().
    void unknown(std::uint64_t key);
    // Looks in the store for every posting held whose outcome is unknown: a stored one has its
    // followers added, one not stored is forgotten, one the store still cannot say about is kept.
    // `done` gets true when none is left unknown (at once when there is none).
    void settle(std::function<void(bool allKnown)> done);
    std::size_t unknownPostings() const;

    // Whether any posting not yet known to be stored (still to be sent, or held) matches.
    bool holds(const std::function<bool(const PreparedPosting&)>& match) const;

  private:
    struct Core;
    std::shared_ptr<Core> core_;
};

}  // namespace vesk::account
