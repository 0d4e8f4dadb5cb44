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

// One posting made ready to send: where it goes and exactly what is stored.
struct PreparedPosting {
    std::string accountCode;
    std::int64_t amount = 0;
    std::string documentId;
    nlohmann::json body;
};

// How long to wait before sending a posting again: the first delay, doubled after every failure up
// to the longest, each drawn at random between half of it and all of it so that many devices that
// failed together do not come back together.
struct RetryPolicy {
    double firstDelayMs = 1000;
    double longestDelayMs = 60000;
};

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

  private:
    struct Core;
    std::shared_ptr<Core> core_;
};

}  // namespace vesk::account
