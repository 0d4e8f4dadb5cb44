#include "store/DocumentStore.h"

#include "store/CouchNames.h"

namespace vesk::store {

std::string DocumentStore::newDocumentId(const std::string&) {
    return couch::randomToken();
}

}  // namespace vesk::store
