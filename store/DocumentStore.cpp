/*
 * Makes ids without a request and builds bulk removal on the backend's own removeDocument. All
 * removals start at once and share one tally; the last answer reports for the whole list.
 */
#include "store/DocumentStore.h"

#include "store/couch/CouchClient.h"
#include "store/couch/CouchNames.h"

namespace vesk::store {

std::string DocumentStore::newDocumentId(const std::string&) {
    // One generator per thread: ids of one client sort in the order they were made.
    thread_local couch::OrderedIds ids;
    return ids.next(couch::wallClockMs());
}

void DocumentStore::discardDocuments(
    const std::string& database, const std::string& collection,
    const std::vector<std::string>& documentIds,
    std::function<void(const std::vector<std::string>& left)> onDone, FailureCallback onFailure) {
    struct Round {
        std::size_t waiting = 0;
        std::vector<std::string> left;
        bool anyRemoved = false;
        StoreFailure failure;
    };
    // Shared by the callbacks, since the answers come after this function has returned.
    auto round = std::make_shared<Round>();
    round->waiting = documentIds.size();
    auto finish = [round, onDone, onFailure] {
        if (--round->waiting != 0) return;
        // Partial success goes to onDone: with three ids, one removed and two refused, it gets
        // those two.
        if (!round->anyRemoved && !round->left.empty()) {
            if (onFailure) onFailure(round->failure);
        } else if (onDone) {
            onDone(round->left);
        }
    };
    for (const std::string& id : documentIds) {
        removeDocument(
            database, collection, id,
            [round, finish] {
                round->anyRemoved = true;
                finish();
            },
            [round, finish, id](const StoreFailure& f) {
                // A list of nothing but 404s thus ends in onDone with no ids left.
                if (f.httpCode == 404) {
                    round->anyRemoved = true;
                } else {
                    round->left.push_back(id);
                    // Overwrites any earlier failure, so onFailure gets the last one to arrive.
                    round->failure = f;
                }
                finish();
            });
    }
}

}  // namespace vesk::store
