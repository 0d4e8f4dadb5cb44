/*
 * Sets up the operator's side for a test and runs the house program against it. SetUp finds the
 * shared server, creates the engine, sets up the server with the house's password and writes the
 * key and config files; houseArgs then names those files, and HouseProcess starts the program with
 * them. openPlayer adds an account and needs the engine and the server layout from SetUp. TearDown
 * drops the databases, and a HouseProcess that a test creates in its own body is gone by then.
 */
#pragma once
// An operator's server on the real test server, set up as `store init --operator` does it, with
// the house's credential in a key file, the payment service's double and its settings in a
// config file: what `vesk-house` runs on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "engine/Engine.h"
#include "engine/SystemRandom.h"
#include "store/CouchServer.h"
#include "store/StoreFactory.h"
#include "store/couch/CouchOperator.h"
#include "support/OperatorSetUp.h"
#include "support/PaymentServiceDouble.h"
#include "support/TempDir.h"

extern char** environ;

namespace vesk::testing {

inline std::string randomPlayerCode() {
    std::string hex = engine::systemRandomHex(16);
    std::string code = "7";
    // A 7 and eleven digits make 12. Each digit is a character code modulo 10: 'a' is 97 and gives
    // 7, '0' is 48 and gives 8.
    for (std::size_t i = 0; code.size() < 12; ++i)
        code += static_cast<char>('0' + (hex[i] % 10));
    return code;
}

// A file that cannot be opened reads as empty text, so a log can be polled before it exists.
inline std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// `vesk-house` as a child process, its standard error kept in a file.
class HouseProcess {
  public:
    HouseProcess(const std::vector<std::string>& args, std::filesystem::path log) : log_(log) {
        // argv needs writable pointers, so the arguments are copied here first and left unchanged
        // afterwards; adding a string later could move the ones argv points to.
        std::vector<std::string> all{VESK_HOUSE};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        // A failed start is stored as -1, which the other methods treat as no child.
        if (posix_spawn(&pid_, VESK_HOUSE, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    // SIGKILL cannot be ignored, so the wait ends; waitpid then reaps the child and leaves no
    // zombie.
    ~HouseProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    HouseProcess(const HouseProcess&) = delete;
    HouseProcess& operator=(const HouseProcess&) = delete;

    // Its exit status once it has ended within `ms`; nothing while it runs on.
    std::optional<int> waitExit(int ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (pid_ > 0) {
            int status = 0;
            pid_t got = ::waitpid(pid_, &status, WNOHANG);
            if (got == pid_) {
                // The pid is free for reuse once the child is reaped, so it is forgotten here and
                // neither signal nor the destructor can hit another process. A child ended by
                // SIGKILL gives 128 + 9 = 137.
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() > end) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }
    void signal(int sig) {
        if (pid_ > 0) ::kill(pid_, sig);
    }
    bool running() const { return pid_ > 0; }
    std::string log() const { return fileText(log_); }
    // Waits until its log holds `text`.
    bool logged(const std::string& text, int ms = 20000) const {
        // This sleeps between reads and does not move the fixture's engine, so it suits waiting
        // for the program alone.
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            if (log().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

  private:
    pid_t pid_ = -1;
    std::filesystem::path log_;
};

class HouseFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        auto& server = CouchServer::shared();
        if (!server.available()) {
            if (CouchServer::requiredHere()) FAIL() << server.problem();
            GTEST_SKIP() << "no CouchDB-protocol server here: " << server.problem();
        }
        engine::EngineConfig config;
        config.documentsDirectory = dir_ / "operator";
        engine_ = std::make_unique<engine::Engine>(config);
        admin_ = {server.address(), server.key(), server.secret()};
        housePassword_ = engine::systemRandomHex(32);
        ASSERT_TRUE(setUpOperatorServer(*engine_, "veskDB", housePassword_));
        house_ = {server.address(), store::houseUserName("veskDB"), housePassword_};
        // The temporary stream closes at the end of the statement, so the file is complete before
        // its mode changes and before the program reads it. User name and password take one line
        // each, in this order.
        std::ofstream(dir_ / "house.key") << house_.apiKey << "\n" << house_.secretKey << "\n";
        ::chmod((dir_ / "house.key").c_str(), 0600);
        writeConfig(dir_ / "house.json");
    }

    // The game's databases go again, so that no other test of this process finds the layout.
    void TearDown() override {
        // engine_ is null if SetUp skipped or failed early, and then there is nothing to drop.
        if (!engine_) return;
        dropOperatorDatabases();
    }

    void writeConfig(const std::filesystem::path& path) {
        nlohmann::json config = {{"payPalProductionClientId", payments_.clientId},
                                 {"payPalProductionClientSecret", payments_.clientSecret},
                                 {"payPalRestBaseAddress", payments_.address()},
                                 {"payPalPayeeMerchantId", PaymentServiceDouble::kMerchantId}};
        std::ofstream(path) << config.dump();
        ::chmod(path.c_str(), 0600);
    }

    std::vector<std::string> houseArgs() const {
        return {"--store",    admin_.address,
                "--config",   (dir_ / "house.json").string(),
                "--key-file", (dir_ / "house.key").string()};
    }

    // A player signed up and opened by the operator, as a device and `store open` make one.
    store::StoreSettings openPlayer() {
        std::string code = randomPlayerCode();
        std::string password = engine::systemRandomHex(32);
        std::optional<store::SignUpOutcome> signedUp;
        store::signUpStoreUser(admin_.address, code, password, engine_->http(), *engine_,
                               engine_->log(),
                               [&](store::SignUpOutcome o, const std::string&) { signedUp = o; });
        EXPECT_TRUE(engine_->runUntil([&] { return signedUp.has_value(); }, 20000));
        EXPECT_TRUE(openOperatorAccount(*engine_, "veskDB", code));
        // The account code doubles as the store user name, which is why tests can use apiKey as
        // the account code.
        return {admin_.address, code, password};
    }

    // Declared before engine_ and so destroyed after it: the engine's documents directory lies
    // inside.
    TempDir dir_;
    std::unique_ptr<engine::Engine> engine_;
    store::StoreSettings admin_;
    store::StoreSettings house_;
    std::string housePassword_;
    PaymentServiceDouble payments_;
};

}  // namespace vesk::testing
