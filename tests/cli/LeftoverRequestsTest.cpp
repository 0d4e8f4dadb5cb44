// A start of the game removes the player's requests that an earlier run left standing in the
// waiting rooms: nobody may take a stake from a player who is not waiting. Other players'
// requests stay.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "store/sqlite/SqliteStore.h"
#include "support/CliProcess.h"
#include "support/TempDir.h"

namespace vesk::testing {
namespace {

// Seeds a SQLite file with requests of two players, runs the real game on it as the first player,
// then opens the file again to see which requests are left. Store pairs the callback-based
// document store with an engine of its own and runs that engine until an answer arrives, so insert
// and codesIn read like plain calls. The settings file must be in place before the game starts,
// since it tells the game which account is its own.
const std::string kOwn = "123456789012";
const std::string kOther = "210987654321";

struct Store {
    explicit Store(const std::string& path) {
        engine::EngineConfig config;
        config.headless = true;
        config.documentsDirectory = dir / "docs";
        engine = std::make_unique<engine::Engine>(config);
        std::string error;
        store = store::makeSqliteStore(path, *engine, &error);
        // Throws because gtest's ASSERT macros cannot be used in a constructor.
        if (!store) throw std::runtime_error(error);
    }
    void insert(const std::string& collection, const nlohmann::json& body) {
        bool done = false;
        // Either callback ends the wait, so a failure does not hold the test for the full ten
        // seconds.
        store->insertDocument(
            "veskDB", collection, body, [&](const store::StoredDocument&) { done = true; },
            [&](const store::StoreFailure&) { done = true; });
        engine->runUntil([&] { return done; }, 10000);
    }
    // Codes come in the order the store lists them; a document without an accountCode adds an
    // empty string.
    std::vector<std::string> codesIn(const std::string& collection) {
        std::vector<std::string> codes;
        bool done = false;
        store->listDocuments(
            "veskDB", collection,
            [&](const std::vector<store::StoredDocument>& docs) {
                for (const auto& d : docs)
                    codes.push_back(d.body.value("accountCode", ""));
                done = true;
            },
            [&](const store::StoreFailure&) { done = true; });
        engine->runUntil([&] { return done; }, 10000);
        return codes;
    }
    // Members are destroyed in reverse order: the store goes before the engine it was made with,
    // and the directory goes last.
    TempDir dir;
    std::unique_ptr<engine::Engine> engine;
    std::unique_ptr<store::DocumentStore> store;
};

TEST(LeftoverRequests, AStartRemovesThePlayersOwnRequestsInEveryRoom) {
    TempDir dir;
    const std::string path = (dir / "store.sqlite").string();
    {
        // The block closes this store before the game opens the same file.
        Store s(path);
        s.insert("gameRequest-5", {{"accountCode", kOwn}});
        s.insert("gameRequest-5", {{"accountCode", kOther}});
        s.insert("gameRequest-100", {{"accountCode", kOwn}});
        s.insert("gameRequest-0", {{"accountCode", kOwn}, {"refreshedTime", 1}});
    }
    std::filesystem::create_directories(dir / "docs");
    std::ofstream(dir / "docs" / "gameSettings.json")
        << R"({"soundOn":false,"accountCode":")" << kOwn << R"(","accountBalance":0})";
    // Data, documents and store all lie in the temporary directory, and the dummy drivers need
    // neither screen nor sound.
    std::string command = "env XDG_DATA_HOME='" + (dir / "data").string() +
                          "' SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy '" + VESK_GAME +
                          "' --headless --run-for 2000 --documents '" + (dir / "docs").string() +
                          "' --store 'sqlite:" + path + "' 2>'" + (dir / "err").string() +
                          "' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << slurp(dir / "err");

    Store s(path);
    // Comparing the whole list shows both that the own request is gone and that the other player's
    // is still there once.
    EXPECT_EQ(s.codesIn("gameRequest-5"), std::vector<std::string>{kOther});
    EXPECT_TRUE(s.codesIn("gameRequest-100").empty());
    EXPECT_TRUE(s.codesIn("gameRequest-0").empty());
}

}  // namespace
}  // namespace vesk::testing
