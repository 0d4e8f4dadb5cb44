// The hosted backend keeps the store contract against a real CouchDB-protocol server on loopback.
// Every client is its own store object (its own ids, its own revision reads) on one server; each
// test writes into a database of its own.
#include <atomic>

#include "CouchServer.h"
#include "store/StoreContract.h"
#include "store/StoreFactory.h"
#include "store/couch/CouchStore.h"

namespace vesk::testing {
namespace {

class CouchDatabase final : public StoreUnderTest {
  public:
    explicit CouchDatabase(std::string database) : database_(std::move(database)) {}

    std::unique_ptr<store::DocumentStore> connect(engine::Engine& engine) override {
        const auto& server = CouchServer::shared();
        std::string error;
        auto store = store::makeCouchStore(
            store::StoreSettings{server.address(), server.key(), server.secret()}, engine.http(),
            engine, engine.log(), &error);
        if (!store) ADD_FAILURE() << "cannot make the hosted store: " << error;
        return store;
    }
    std::string database() const override { return database_; }

  private:
    std::string database_;
};

StoreBackend couchBackend() {
    return StoreBackend{
        "Couch",
        [](std::string* skipReason) -> std::unique_ptr<StoreUnderTest> {
            auto& server = CouchServer::shared();
            if (!server.available()) {
                if (CouchServer::requiredHere()) {
                    ADD_FAILURE() << "CI needs the CouchDB-protocol server: " << server.problem();
                }
                *skipReason = server.problem();
                return nullptr;
            }
            static std::atomic<int> counter{0};
            return std::make_unique<CouchDatabase>("veskDB-contract-" + std::to_string(++counter));
        },
        20000};
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Couch, StoreContract, ::testing::Values(couchBackend()), storeBackendName);

}  // namespace vesk::testing
