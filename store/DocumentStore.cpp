#include "store/DocumentStore.h"

#include "store/couch/CouchClient.h"
#include "store/couch/CouchNames.h"

namespace vesk::store {

std::string DocumentStore::newDocumentId(const std::string&) {
    // One generator per thread: ids of one client sort in the order they were made.
    thread_local couch::OrderedIds ids;
    return ids.next(couch::wallClockMs());
}

}  // namespace vesk::store
