// `vesk-cli store open ADDRESS --follow`: beside the house, with the administrator's credential,
// it opens every account a device signs up as it arrives (and those signed up before it
// started), and leaves alone every user that is not named by an account code.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/Engine.h"
#include "engine/SystemRandom.h"
#include "store/CouchServer.h"
#include "store/couch/CouchOperator.h"
#include "support/CliProcess.h"

// Runs the follower as a separate process against the shared server and watches its effect through
// raw HTTP requests. SetUp sets up the house and writes the administrator's key file, which
// startFollowing hands to the process. The test signs up one user before the start and one after
// it, polls opened for each, then ends the process with SIGTERM and reads the two output files.
// The process id is the state they share: startFollowing sets it, the test clears it once the
// process is reaped, and TearDown kills what is left.
extern char** environ;

namespace vesk::testing {
namespace {

using nlohmann::json;

// Twelve digits, drawn anew for each call because signUp insists that the name did not exist
// before.
std::string code() {
    std::string hex = engine::systemRandomHex(11);
    std::string out = "5";
    // Takes the character's code modulo ten, not its hex value: '0' is 48 and gives 8, 'a' is 97
    // and gives 7. The loop reads indexes 0 to 10, so the hex must hold at least eleven
    // characters.
    for (std::size_t i = 0; out.size() < 12; ++i)
        out += static_cast<char>('0' + hex[i] % 10);
    return out;
}

class AccountOpening : public ::testing::Test {
  protected:
    void SetUp() override {
        auto& server = CouchServer::shared();
        // Both macros return from SetUp, so nothing below runs without a server.
        if (!server.available()) {
            if (CouchServer::requiredHere()) FAIL() << server.problem();
            GTEST_SKIP() << "no CouchDB-protocol server here: " << server.problem();
        }
        auth_ = basicAuth(server.key(), server.secret());
        std::string env =
            "VESK_STORE_KEY=" + server.key() + " VESK_STORE_SECRET=" + server.secret();
        auto init = runCli(dir_,
                           "store init " + server.address() + " --operator --house-key-file '" +
                               (dir_ / "house.key").string() + "'",
                           "", env);
        ASSERT_EQ(init.status, 0) << init.err;
        // Name on the first line, secret on the second. The temporary stream closes at the end of
        // this statement, so the text is in the file before the command reads it.
        std::ofstream(dir_ / "admin.key") << server.key() << "\n" << server.secret() << "\n";
        std::filesystem::permissions(dir_ / "admin.key", std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_write);
    }
    void TearDown() override {
        // A failed ASSERT can leave the process running. The test for a positive id matters: kill
        // with -1 would signal every process this user may signal.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // Signs up without the administrator's credential. The callback writes to a local variable, so
    // the engine has to run here until the answer is in.
    void signUp(const std::string& name) {
        engine::Engine engine(engine::EngineConfig{});
        std::optional<store::SignUpOutcome> outcome;
        store::signUpStoreUser(CouchServer::shared().address(), name, engine::systemRandomHex(32),
                               engine.http(), engine, engine.log(),
                               [&](store::SignUpOutcome o, const std::string&) { outcome = o; });
        ASSERT_TRUE(engine.runUntil([&] { return outcome.has_value(); }, 20000));
        ASSERT_EQ(*outcome, store::SignUpOutcome::created) << name;
    }
    json roles(const std::string& name) {
        auto got = rawRequest(CouchServer::shared().port(), "GET",
                              "/_users/org.couchdb.user:" + name, {}, auth_);
        // With exceptions off, a body that is no JSON parses to a value that is not an object, and
        // the caller gets null, which equals no list of roles.
        json user = json::parse(got.body, nullptr, false);
        return user.is_object() ? user.value("roles", json()) : json();
    }
    // The role given and the ledger's database made with its access list.
    bool opened(const std::string& name, int ms = 20000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            // Parentheses and plus sign in the database's name are percent-encoded in the path.
            // Role and access list must both be right in the same pass, or the loop tries again
            // until the time is up.
            auto ledger =
                rawRequest(CouchServer::shared().port(), "GET",
                           "/vesk%28db%29%2Btransactions-" + name + "/_security", {}, auth_);
            if (roles(name) == json::array({"player"}) &&
                ledger.body.find(name) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Spawns instead of using runCli, because the test has to go on while the command runs.
    void startFollowing() {
        std::string cli = VESK_CLI;
        std::vector<std::string> args{cli,
                                      "store",
                                      "open",
                                      CouchServer::shared().address(),
                                      "--follow",
                                      "--key-file",
                                      (dir_ / "admin.key").string()};
        // These pointers lead into the strings of args, which must therefore stay unchanged until
        // the spawn; the list ends with a null pointer.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        std::string out = (dir_ / "follow.out").string(), err = (dir_ / "follow.err").string();
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        // Returns an error number, not -1, on failure. The credential travels in the key file, not
        // in the environment passed here.
        ASSERT_EQ(posix_spawn(&pid_, cli.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
    }

    TempDir dir_;
    std::string auth_;
    // -1 while there is no process to stop.
    pid_t pid_ = -1;
};

TEST_F(AccountOpening, OpensEverySignUpAsItComesAndNothingElse) {
    const std::string before = code(), after = code();
    signUp(before);
    // A user the administrator made that is no account code (an operator's own) stays as it is.
    json ops = {{"name", "ops-desk"},
                {"password", engine::systemRandomHex(16)},
                {"roles", json::array()},
                {"type", "user"}};
    ASSERT_EQ(rawRequest(CouchServer::shared().port(), "PUT", "/_users/org.couchdb.user:ops-desk",
                         ops.dump(), auth_)
                  .status,
              201);

    startFollowing();
    EXPECT_TRUE(opened(before)) << "a sign-up from before it started";
    signUp(after);
    EXPECT_TRUE(opened(after)) << "a sign-up while it runs";
    // Checked only after both accounts are open: before that, an untouched user would prove
    // nothing about what the command leaves alone.
    EXPECT_EQ(roles("ops-desk"), json::array());
    EXPECT_EQ(roles(store::houseUserName("veskDB")), json::array({"house"}));

    ::kill(pid_, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid_, &status, 0), pid_);
    // The id is free for reuse once reaped, so TearDown must not signal it.
    pid_ = -1;
    // A normal exit with 0 shows that the command handles SIGTERM; death by the signal would fail
    // WIFEXITED.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << slurp(dir_ / "follow.err");
    std::string out = slurp(dir_ / "follow.out");
    EXPECT_NE(out.find(before + "\topen"), std::string::npos) << out;
    EXPECT_NE(out.find(after + "\topen"), std::string::npos) << out;
    EXPECT_NE(out.find("stopped"), std::string::npos) << out;
    EXPECT_EQ(out.find(CouchServer::shared().secret()), std::string::npos);
}

}  // namespace
}  // namespace vesk::testing
