/*
 * Gives each test a temporary folder with a documents folder and a store file, and builds devices
 * on them. Devices made in one test share both, so a second device acts as a restart, or as
 * another player when it is given its own documents folder. A test writes its files first, then
 * makes and starts a device, then reads back what is left on disk or in the store.
 */
#pragma once
// Devices that start on one documents folder and one store file, and what they leave there.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "support/TestApp.h"

namespace vesk::testing {

struct DocumentsFixture : ::testing::Test {
    // It must stay the first member: docs and store are built from it, and members are initialised
    // in the order they are declared.
    TempDir dir;
    std::filesystem::path docs = dir / "docs";
    std::string store = "sqlite:" + (dir / "store.sqlite").string();

    // The device comes back without its app started, so the caller has to call start() itself.
    std::unique_ptr<TestDevice> device(std::filesystem::path documents = {}) {
        DeviceOptions o;
        o.documents = documents.empty() ? docs : documents;
        o.storeAddress = store;
        return std::make_unique<TestDevice>(std::move(o));
    }

    // A missing file reads as an empty string.
    static std::string readFile(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    void writeFile(const std::string& name, const std::string& text) {
        std::filesystem::create_directories(docs);
        std::ofstream(docs / name, std::ios::binary) << text;
    }

    nlohmann::json readJson(const std::string& name) {
        // With exceptions switched off, a missing or broken file gives a discarded value, which
        // the caller can test.
        return nlohmann::json::parse(readFile(docs / name), nullptr, false);
    }

    // The documents of a collection, once the answers of the devices' start-ups are in.
    std::vector<store::StoredDocument> documents(TestDevice& d, const std::string& collection) {
        d.engine().advance(100);
        std::vector<store::StoredDocument> found;
        bool done = false;
        // Both callbacks end the wait, so a failed listing returns an empty list, just like an
        // empty collection.
        d.app().store().listDocuments(
            "veskDB", collection,
            [&](const std::vector<store::StoredDocument>& list) {
                found = list;
                done = true;
            },
            [&](const store::StoreFailure&) { done = true; });
        d.engine().runUntil([&] { return done; });
        return found;
    }

    std::vector<std::string> registeredCodes(TestDevice& d) {
        std::vector<std::string> codes;
        for (const auto& doc : documents(d, "accountCode"))
            codes.push_back(doc.body.value("accountCode", ""));
        return codes;
    }

    // The names the damaged file was kept under.
    std::vector<std::string> asideFiles() {
        std::vector<std::string> out;
        std::error_code ec;
        // The error code makes a missing folder read as no files instead of throwing.
        for (auto& e : std::filesystem::directory_iterator(docs, ec)) {
            auto n = e.path().filename().string();
            if (n.find(".broken-") != std::string::npos) out.push_back(n);
        }
        return out;
    }
};

}  // namespace vesk::testing
