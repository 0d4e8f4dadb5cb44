/*
 * Draws a random account code, keeps it in the settings file and registers it in the store unless
 * it is already there. The code travels through the globals: keepCode sets and saves it,
 * checkAndRegister takes it from them, so keeping must come before registering. The store answers
 * through callbacks that share one Claim, and a code found taken leads to another draw and back
 * through the same two steps.
 */
#include "app/AccountCode.h"

#include <cstddef>

#include "app/App.h"
#include "engine/SystemRandom.h"

namespace vesk::app {

namespace {

inline constexpr const char* kCollection = "accountCode";

// Shared by the callbacks of one registration, so it lives on after the call that began it.
// `draws` starts at 1 because the code already kept is the first draw.
struct Claim {
    LocalFiles files;
    store::DocumentStore& store;
    std::function<std::string()> draw;
    engine::LifetimeWatch alive;
    int draws = 1;
};

// Writes the code and reads it back: only a code the file is known to hold may be registered.
bool keepCode(const LocalFiles& f, const std::string& code) {
    if (!account::isPlayerAccount(code)) {
        f.log.info("no account code could be drawn; playing without one this time");
        f.globals.accountCode.clear();
        return false;
    }
    // Set before saving, since saveSettings gets the code from `f` alone.
    f.globals.accountCode = code;
    f.globals.soundOn = true;
    f.globals.accountBalance = 0;
    if (!saveSettings(f) || !settingsHoldCode(f, code)) {
        f.log.info(
            "the documents folder cannot keep the settings file; playing without an "
            "account code this time, nothing registered");
        // Cleared so that this run does not play under a code the next start might not find.
        f.globals.accountCode.clear();
        return false;
    }
    return true;
}

void checkAndRegister(std::shared_ptr<Claim> claim) {
    std::string code = claim->files.globals.accountCode;
    claim->store.findDocuments(
        kDatabase, kCollection, "accountCode", code,
        [claim, code](const std::vector<store::StoredDocument>& found) {
            // Checked before the claim's references are used: the app they point into may be gone.
            if (claim->alive.over()) return;
            engine::Log& log = claim->files.log;
            if (found.empty()) {
                insertAccountCode(claim->store, code, log);
                return;
            }
            // With a limit of 5, the fifth taken code ends the search after four redraws; it stays
            // in the globals and the settings file.
            if (claim->draws >= kAccountCodeDraws) {
                log.info(
                    "every account code drawn was already registered; this one stays "
                    "unregistered");
                return;
            }
            log.info("the account code drawn was already registered; drawing another");
            ++claim->draws;
            // The same claim goes on, so the count of draws carries over. If the new code cannot
            // be kept, nothing is registered.
            if (keepCode(claim->files, claim->draw())) checkAndRegister(claim);
        },
        [claim, code](const store::StoreFailure& failure) {
            if (claim->alive.over()) return;
            // A clash is then about one in 10^11: registering beats leaving the code unknown.
            claim->files.log.info("the store could not say whether the account code is new (" +
                                  failure.message + "); registering it");
            insertAccountCode(claim->store, code, claim->files.log);
        });
}

}  // namespace

std::string drawAccountCode() {
    std::string code;
    unsigned char bytes[32];
    // Rejection keeps every digit uniform: 252 = 9 * 28 and 250 = 10 * 25 byte values.
    while (code.size() < 12) {
        // A failure midway drops the digits gathered so far, so a short code is never returned.
        if (!engine::systemRandomBytes(bytes, sizeof bytes)) return {};
        for (unsigned char b : bytes) {
            if (code.size() == 12) break;
            if (code.empty()) {
                // Byte 251 as first digit gives 251 % 9 = 8, so '9'; for a later digit it is
                // skipped, being over 249.
                if (b < 252) code += static_cast<char>('1' + b % 9);
            } else if (b < 250) {
                code += static_cast<char>('0' + b % 10);
            }
        }
    }
    return code;
}

void insertAccountCode(store::DocumentStore& store, const std::string& code, engine::Log& log) {
    // Both callbacks hold `log` by reference, so it must outlive the request.
    store.insertDocument(
        kDatabase, kCollection, nlohmann::json{{"accountCode", code}},
        [&log](const store::StoredDocument& doc) {
            log.info(std::string("dbName is ") + kDatabase);
            log.info(std::string("collectionName is ") + kCollection);
            log.info("DocId is " + doc.documentId);
            log.info("Created At is " + doc.createdTime);
            log.info("Updated At is " + doc.updatedTime);
        },
        [&log](const store::StoreFailure& f) {
            log.info("Message is : " + f.message);
            log.info("App Error code is : " + std::to_string(f.appErrorCode));
            log.info("Http Error code is " + std::to_string(f.httpCode));
            log.info("Detail is : " + f.details);
        });
}

bool claimAccountCode(const LocalFiles& f, store::DocumentStore& store,
                      std::function<std::string()> draw, engine::LifetimeWatch alive) {
    // The first code is drawn here, before `draw` is moved away for the later ones.
    if (!keepCode(f, draw())) return false;
    registerKeptAccountCode(f, store, std::move(draw), std::move(alive));
    return true;
}

bool keepNewAccountCode(const LocalFiles& f, const std::string& code) {
    return keepCode(f, code);
}

void registerKeptAccountCode(const LocalFiles& f, store::DocumentStore& store,
                             std::function<std::string()> draw, engine::LifetimeWatch alive) {
    checkAndRegister(std::make_shared<Claim>(Claim{f, store, std::move(draw), std::move(alive)}));
}

}  // namespace vesk::app
