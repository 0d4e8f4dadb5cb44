/*
 * Implements the document store interface with no storage behind it. Each request drops its
 * arguments and its success callback and hands the failure callback to one shared helper. The
 * helper posts it to the task loop together with the reason given at construction, so a caller
 * learns of the failure the same way whichever request it made.
 */
#include "store/UnavailableStore.h"

namespace vesk::store {

namespace {

class UnavailableStore final : public DocumentStore {
  public:
    UnavailableStore(engine::TaskQueue& loop, std::string reason)
        : loop_(loop), reason_(std::move(reason)) {}

    void insertDocument(const std::string&, const std::string&, const nlohmann::json&,
                        std::function<void(const StoredDocument&)>,
                        FailureCallback onFailure) override {
        fail(std::move(onFailure));
    }
    void insertDocumentWithId(const std::string&, const std::string&, const std::string&,
                              const nlohmann::json&, std::function<void(const StoredDocument&)>,
                              FailureCallback onFailure) override {
        fail(std::move(onFailure));
    }
    void listDocuments(const std::string&, const std::string&,
                       std::function<void(const std::vector<StoredDocument>&)>,
                       FailureCallback onFailure) override {
        fail(std::move(onFailure));
    }
    void fetchDocument(const std::string&, const std::string&, const std::string&,
                       std::function<void(const StoredDocument&)>,
                       FailureCallback onFailure) override {
        fail(std::move(onFailure));
    }
    void mergeKeys(const std::string&, const std::string&, const std::string&,
                   const nlohmann::json&, std::function<void()>,
                   FailureCallback onFailure) override {
        fail(std::move(onFailure));
    }
    void removeDocument(const std::string&, const std::string&, const std::string&,
                        std::function<void()>, FailureCallback onFailure) override {
        fail(std::move(onFailure));
    }

  private:
    // Posting instead of calling keeps the caller from being re-entered before its own request has
    // returned. The task holds its own callback and a copy of the reason, not `this`, so it may
    // run after the store is destroyed.
    void fail(FailureCallback onFailure) {
        loop_.post([onFailure = std::move(onFailure), reason = reason_] {
            // A request may come without a failure callback; calling an empty std::function would
            // throw.
            if (onFailure) onFailure(StoreFailure{"store unavailable", 0, 0, reason});
        });
    }
    // Not owned: the loop has to live at least as long as the store, since each request posts to
    // it.
    engine::TaskQueue& loop_;
    std::string reason_;
};

}  // namespace

std::unique_ptr<DocumentStore> makeUnavailableStore(engine::TaskQueue& loop, std::string reason) {
    return std::make_unique<UnavailableStore>(loop, std::move(reason));
}

}  // namespace vesk::store
