// The embedded store keeps the store contract: every client is its own connection to one file.
#include "store/StoreContract.h"
#include "store/sqlite/SqliteStore.h"

namespace vesk::testing {
namespace {

class SqliteFile final : public StoreUnderTest {
  public:
    std::unique_ptr<store::DocumentStore> connect(engine::Engine& engine) override {
        std::string error;
        auto store = store::makeSqliteStore((dir_ / "store.sqlite").string(), engine, &error);
        if (!store) ADD_FAILURE() << "cannot open the store file: " << error;
        return store;
    }

  private:
    TempDir dir_;
};

StoreBackend sqliteBackend() {
    return StoreBackend{"Sqlite", [](std::string*) { return std::make_unique<SqliteFile>(); },
                        10000};
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Sqlite, StoreContract, ::testing::Values(sqliteBackend()),
                         storeBackendName);

}  // namespace vesk::testing
