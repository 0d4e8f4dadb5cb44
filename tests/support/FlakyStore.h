/*
 * Forwards store calls to an inner store unless the test's Control makes one fail or lose its
 * answer. An operation with callbacks first goes through failing(), which logs the call and asks
 * failWhen: on a yes the failure is posted to the loop and the inner store does not hear of the
 * call, otherwise the callbacks move on to it. An insert under a given id has a further outcome,
 * passed on but reported as failed. Test and store share one Control, so rules can change and the
 * log can be read between calls.
 */
#pragma once
// A store in front of a real one that fails the operations a test chooses (answering on the next
// loop turn, as a real failure would) and records every call it passes on. It has no change feed:
// a device behind it only polls.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/TaskQueue.h"
#include "store/DocumentStore.h"

namespace vesk::testing {

// insert stands for both insert methods and fetch for both fetch methods, so a rule for one covers
// the pair.
enum class StoreOp { insert, list, fetch, find, merge, remove };

class FlakyStore final : public store::DocumentStore {
  public:
    // Neither database nor id is kept, so count() adds up calls on the same collection name in
    // different databases.
    struct Call {
        StoreOp op;
        std::string collection;
    };
    // Shared with the test, which outlives no device but may look at it meanwhile.
    struct Control {
        // True: this call fails.
        std::function<bool(StoreOp, const std::string& collection)> failWhen;
        // True: this insert is stored, but its answer is lost on the way back.
        std::function<bool(const std::string& collection)> loseAnswerWhen;
        // In call order. A call is added before failWhen is asked, so calls failed on purpose are
        // here too, and a rule that uses count() already sees the current call: it gets 1 on the
        // first.
        std::vector<Call> calls;
        int count(StoreOp op, const std::string& collection) const {
            int n = 0;
            for (const Call& c : calls)
                if (c.op == op && c.collection == collection) ++n;
            return n;
        }
    };

    // The loop is held by reference and must outlive this store. `control` must not be null, but
    // its two functions may be empty: then nothing fails and no answer is lost.
    FlakyStore(std::unique_ptr<store::DocumentStore> inner, engine::TaskQueue& loop,
               std::shared_ptr<Control> control)
        : inner_(std::move(inner)), loop_(loop), control_(std::move(control)) {}

    void insertDocument(const std::string& db, const std::string& collection,
                        const nlohmann::json& body,
                        std::function<void(const store::StoredDocument&)> ok,
                        store::FailureCallback fail) override {
        // failing() moves `fail` away just when it returns true; after a false it is intact for
        // the inner store. The other operations rely on this too.
        if (failing(StoreOp::insert, collection, fail)) return;
        inner_->insertDocument(db, collection, body, std::move(ok), std::move(fail));
    }
    std::string newDocumentId(const std::string& collection) override {
        // Answers directly, with no callback to fail, so it is neither logged nor offered to
        // failWhen.
        return inner_->newDocumentId(collection);
    }
    // Counted as an insert: it is one, under an id the caller made.
    void insertDocumentWithId(const std::string& db, const std::string& collection,
                              const std::string& id, const nlohmann::json& body,
                              std::function<void(const store::StoredDocument&)> ok,
                              store::FailureCallback fail) override {
        if (failing(StoreOp::insert, collection, fail)) return;
        // Asked after failing() has said no, so an insert that fails on purpose does not reach the
        // inner store.
        if (control_->loseAnswerWhen && control_->loseAnswerWhen(collection)) {
            // Both inner outcomes end in this one failure and `ok` is dropped, so the caller
            // cannot tell a stored document from a refused one.
            auto lost = [fail] {
                if (fail) fail(store::StoreFailure{"no answer from the store", 0, 0, "timed out"});
            };
            inner_->insertDocumentWithId(
                db, collection, id, body, [lost](const store::StoredDocument&) { lost(); },
                [lost](const store::StoreFailure&) { lost(); });
            return;
        }
        inner_->insertDocumentWithId(db, collection, id, body, std::move(ok), std::move(fail));
    }
    void listDocuments(const std::string& db, const std::string& collection,
                       std::function<void(const std::vector<store::StoredDocument>&)> ok,
                       store::FailureCallback fail) override {
        if (failing(StoreOp::list, collection, fail)) return;
        inner_->listDocuments(db, collection, std::move(ok), std::move(fail));
    }
    void fetchDocument(const std::string& db, const std::string& collection, const std::string& id,
                       std::function<void(const store::StoredDocument&)> ok,
                       store::FailureCallback fail) override {
        if (failing(StoreOp::fetch, collection, fail)) return;
        inner_->fetchDocument(db, collection, id, std::move(ok), std::move(fail));
    }
    void fetchDocumentWithin(const std::string& db, const std::string& collection,
                             const std::string& id, std::size_t maxBytes,
                             std::function<void(const store::StoredDocument&)> ok,
                             store::FailureCallback fail) override {
        if (failing(StoreOp::fetch, collection, fail)) return;
        inner_->fetchDocumentWithin(db, collection, id, maxBytes, std::move(ok), std::move(fail));
    }
    void findDocuments(const std::string& db, const std::string& collection, const std::string& key,
                       const nlohmann::json& value,
                       std::function<void(const std::vector<store::StoredDocument>&)> ok,
                       store::FailureCallback fail) override {
        if (failing(StoreOp::find, collection, fail)) return;
        inner_->findDocuments(db, collection, key, value, std::move(ok), std::move(fail));
    }
    void mergeKeys(const std::string& db, const std::string& collection, const std::string& id,
                   const nlohmann::json& keys, std::function<void()> ok,
                   store::FailureCallback fail) override {
        if (failing(StoreOp::merge, collection, fail)) return;
        inner_->mergeKeys(db, collection, id, keys, std::move(ok), std::move(fail));
    }
    void removeDocument(const std::string& db, const std::string& collection, const std::string& id,
                        std::function<void()> ok, store::FailureCallback fail) override {
        if (failing(StoreOp::remove, collection, fail)) return;
        inner_->removeDocument(db, collection, id, std::move(ok), std::move(fail));
    }

  private:
    bool failing(StoreOp op, const std::string& collection, store::FailureCallback& fail) {
        control_->calls.push_back({op, collection});
        if (!control_->failWhen || !control_->failWhen(op, collection)) return false;
        // Captures the callback and not `this`, so the posted task does not need the store to be
        // alive when it runs.
        loop_.post([fail = std::move(fail)] {
            if (fail) fail(store::StoreFailure{"failed on purpose", 0, 0, ""});
        });
        return true;
    }

    std::unique_ptr<store::DocumentStore> inner_;
    engine::TaskQueue& loop_;
    std::shared_ptr<Control> control_;
};

}  // namespace vesk::testing
