#pragma once
// The embedded store's change feed. Every write to a document leaves a numbered entry in the
// file's change log (triggers on the documents table, so writers of any process leave them); a
// worker thread with a connection of its own asks SQLite whether any other connection has written
// (PRAGMA data_version: a look at the write-ahead log's shared index, no query) when the log's
// file is written, and only then reads the log. Between watches the worker sleeps.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/TaskQueue.h"
#include "store/DocumentStore.h"

namespace vesk::store::sqlite {

struct Watched;

// The change log and the triggers that fill it; made as the file opens (files made before it
// gain it then). The log keeps its last 10,000 entries.
extern const char* const kCreateChangeLog;
// The number of the newest entry the log ever had (0 for none).
extern const char* const kLatestChange;

// A document's id as the store gives it when the caller did not choose one: the row's sequence
// number as 16 lowercase hex digits, so ids sort as they were made.
std::string sequenceId(std::int64_t seq);

class Feed {
  public:
    // The worker opens `path` itself and answers on `loop` (from its own thread, through
    // postFromAnyThread).
    Feed(std::string path, engine::TaskQueue& loop);
    // Stops the worker; watches under way then answer nothing.
    ~Feed();
    Feed(const Feed&) = delete;
    Feed& operator=(const Feed&) = delete;

    // Watches for log entries after `after` (an entry number) of the collection, of the given
    // ids only when there are any.
    std::unique_ptr<DocumentWatch> watch(std::string database, std::string collection,
                                         std::vector<std::string> ids, std::int64_t after,
                                         long timeoutMs,
                                         std::function<void(const DocumentChanges&)> onChange,
                                         FailureCallback onFailure);
    // A watch whose point is not known yet: it waits (its time running) until start() gives the
    // point or fail() its failure. `watched` names it for those two, from any thread.
    std::unique_ptr<DocumentWatch> watchLater(std::string database, std::string collection,
                                              std::vector<std::string> ids, long timeoutMs,
                                              std::function<void(const DocumentChanges&)> onChange,
                                              FailureCallback onFailure,
                                              std::shared_ptr<Watched>& watched);
    void start(const std::shared_ptr<Watched>& watched, std::int64_t after);
    void fail(const std::shared_ptr<Watched>& watched, StoreFailure failure);
    // A watch that can only fail, answered like any other (and not once it is gone).
    std::unique_ptr<DocumentWatch> refuse(StoreFailure failure, FailureCallback onFailure);

    struct Core;

  private:
    std::unique_ptr<DocumentWatch> add(std::shared_ptr<Watched> watched,
                                       std::function<void(const DocumentChanges&)> onChange,
                                       FailureCallback onFailure);
    std::shared_ptr<Core> core_;
    std::thread worker_;
};

}  // namespace vesk::store::sqlite
