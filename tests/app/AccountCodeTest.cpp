// The account code of a first start: random from the operating system, never shared with another
// installation, and registered only once the settings file is known to hold it.
#include <chrono>
#include <set>

#include "app/AccountCode.h"
#include "app/DocumentsFixture.h"
#include "common/Random.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk::testing {
namespace {

using FirstStart = DocumentsFixture;

// A folder nobody may write into, the superuser included; false where the system cannot make one.
bool readOnlyFolder(const std::filesystem::path& p, bool readOnly) {
    ::chmod(p.c_str(), readOnly ? 0555 : 0755);
    // The mode bits set above do not bind the superuser, so a run as root also needs the immutable
    // flag; for other users the chmod is enough.
    if (::geteuid() != 0) return true;
    int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        // The flags read just before are written back with the immutable bit alone set or cleared,
        // so whatever other flags the folder carries stay as they were.
        flags = readOnly ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    // Also false where the file system has no such flags or the process lacks the right to set
    // them; the caller then leaves its case out.
    return ok;
}

// The code the clock-seeded deal generator gives for a start in this second.
std::string clockCode(std::uint32_t second) {
    // Twelve digits: the first from 1 to 9, then eleven from 0 to 9. The same second gives the
    // same code again, so a test can list the codes that a clock seed would yield.
    common::RandomGenerator random(second);
    std::string code(1, static_cast<char>('0' + random.uniform(1, 9)));
    for (int i = 0; i < 11; ++i)
        code += static_cast<char>('0' + random.uniform(0, 9));
    return code;
}

std::uint32_t wallSecond() {
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

TEST(AccountCodes, AThousandDrawsAreAThousandWellFormedCodesWithEveryDigitInPlay) {
    std::set<std::string> codes;
    std::vector<std::set<char>> digits(12);
    for (int i = 0; i < 1000; ++i) {
        std::string code = app::drawAccountCode();
        // ASSERT, not EXPECT: a malformed code ends the test before the loop below indexes twelve
        // characters of it.
        ASSERT_TRUE(account::isPlayerAccount(code)) << code;
        codes.insert(code);
        for (std::size_t p = 0; p < 12; ++p)
            digits[p].insert(code[p]);
    }
    // Chance hardly disturbs this: with 9 * 10^11 possible codes, 1000 fair draws hold a repeat in
    // about one run in two million. A digit missing from a position is far less likely still.
    EXPECT_EQ(codes.size(), 1000u);
    EXPECT_EQ(digits[0].size(), 9u);  // 1 to 9
    for (std::size_t p = 1; p < 12; ++p)
        EXPECT_EQ(digits[p].size(), 10u) << "position " << p;
}

TEST_F(FirstStart, InstallationsStartedInTheSameSecondNeverShareACode) {
    std::uint32_t from = wallSecond();
    std::vector<std::string> codes;
    std::unique_ptr<TestDevice> last;
    for (int i = 0; i < 20; ++i) {
        last = device(dir / ("phone" + std::to_string(i)));
        last->app().start();
        // Read before the loop advances, so start() itself must have set the code.
        codes.push_back(last->globals().accountCode);
        // Gives the registration time to finish before the next turn replaces `last` and destroys
        // this device.
        last->engine().advance(100);
    }
    // Taken after the last start, so `from` to `to` spans all twenty; the loop below adds two
    // seconds at both ends.
    std::uint32_t to = wallSecond();
    std::set<std::string> distinct(codes.begin(), codes.end());
    EXPECT_EQ(distinct.size(), codes.size());
    // Nothing about the moment of the start tells the code.
    for (std::uint32_t s = from - 2; s <= to + 2; ++s)
        EXPECT_EQ(distinct.count(clockCode(s)), 0u) << s;
    auto registered = registeredCodes(*last);
    EXPECT_EQ(std::set<std::string>(registered.begin(), registered.end()), distinct);
    // The set comparison above would hide a code registered twice; the sizes reveal it, 20 starts
    // against 20 entries.
    EXPECT_EQ(registered.size(), codes.size());
}

// A store that cannot answer the keyed query but takes everything else.
class NoQueryStore final : public store::DocumentStore {
  public:
    NoQueryStore(store::DocumentStore& inner, engine::Engine& loop) : inner_(inner), loop_(loop) {}
    void insertDocument(const std::string& db, const std::string& c, const nlohmann::json& body,
                        std::function<void(const store::StoredDocument&)> ok,
                        store::FailureCallback fail) override {
        inner_.insertDocument(db, c, body, std::move(ok), std::move(fail));
    }
    void listDocuments(const std::string& db, const std::string& c,
                       std::function<void(const std::vector<store::StoredDocument>&)> ok,
                       store::FailureCallback fail) override {
        inner_.listDocuments(db, c, std::move(ok), std::move(fail));
    }
    void fetchDocument(const std::string& db, const std::string& c, const std::string& id,
                       std::function<void(const store::StoredDocument&)> ok,
                       store::FailureCallback fail) override {
        inner_.fetchDocument(db, c, id, std::move(ok), std::move(fail));
    }
    void findDocuments(const std::string&, const std::string&, const std::string&,
                       const nlohmann::json&,
                       std::function<void(const std::vector<store::StoredDocument>&)>,
                       store::FailureCallback fail) override {
        // The failure is posted to the loop instead of being called here, so the caller hears of
        // it only after findDocuments has returned. The success callback is dropped: a query gets
        // one answer.
        loop_.post([fail = std::move(fail)] { fail(store::StoreFailure{"no index", 1, 503, ""}); });
    }
    void mergeKeys(const std::string& db, const std::string& c, const std::string& id,
                   const nlohmann::json& keys, std::function<void()> ok,
                   store::FailureCallback fail) override {
        inner_.mergeKeys(db, c, id, keys, std::move(ok), std::move(fail));
    }
    void removeDocument(const std::string& db, const std::string& c, const std::string& id,
                        std::function<void()> ok, store::FailureCallback fail) override {
        inner_.removeDocument(db, c, id, std::move(ok), std::move(fail));
    }

  private:
    // Both are borrowed, so the wrapped store and the loop must outlive this object.
    store::DocumentStore& inner_;
    engine::Engine& loop_;
};

TEST_F(FirstStart, ACodeTheStoreAlreadyKnowsIsDrawnAgain) {
    const std::string taken = "111111111111";
    const std::string free = "222222222222";
    struct Case {
        const char* name;
        std::vector<std::string> draws;
        bool queryFails;
        std::vector<std::string> registeredAfter;  // besides the code taken before
        std::string kept;
        std::size_t drawsMade;
    };
    // With {taken, free} the first draw is refused and the second kept, 2 draws in all. With
    // {taken} the draws run out at kAccountCodeDraws: the code stays in the settings but is not
    // registered a second time. When the query fails, the first draw is accepted and registered
    // unchecked.
    const Case cases[] = {
        {"taken, then free", {taken, free}, false, {free}, free, 2},
        {"always taken", {taken}, false, {}, taken, app::kAccountCodeDraws},
        {"the store cannot say", {free}, true, {free}, free, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new store for each case, or the codes registered by the case before would show up in
        // the list compared at the end.
        std::filesystem::remove_all(dir / "store.sqlite");
        std::filesystem::remove_all(docs);
        // The device gets a code of its own beforehand, so that its start registers nothing: the
        // final list has no room for 987654321098.
        writeFile("gameSettings.json",
                  R"({"soundOn":true,"accountCode":"987654321098","accountBalance":0})");
        auto d = device();
        d->app().start();
        d->app().store().insertDocument(
            "veskDB", "accountCode", {{"accountCode", taken}}, [](const store::StoredDocument&) {},
            [](const store::StoreFailure&) {});
        d->engine().advance(100);

        // A second set of globals and files plays the new installation; it borrows the store and
        // the loop of the device above.
        app::Globals g;
        engine::DocumentFiles files(dir / "newPhone");
        app::LocalFiles local{g, files, d->engine().log()};
        NoQueryStore noQuery(d->app().store(), d->engine());
        store::DocumentStore& st = c.queryFails ? noQuery : d->app().store();
        std::size_t drawn = 0;
        engine::Lifetime alive;
        // Past the end of `draws` the last code repeats: {taken, free} gives taken, free, free.
        // The lambda refers to `drawn` and `c`, which therefore have to live until the loop has
        // run below.
        ASSERT_TRUE(app::claimAccountCode(
            local, st, [&] { return c.draws[std::min(drawn++, c.draws.size() - 1)]; },
            alive.watch()));
        d->engine().advance(500);

        EXPECT_EQ(drawn, c.drawsMade);
        EXPECT_EQ(g.accountCode, c.kept);
        EXPECT_TRUE(app::settingsHoldCode(local, c.kept));
        std::vector<std::string> expected{taken};
        expected.insert(expected.end(), c.registeredAfter.begin(), c.registeredAfter.end());
        // Compared as lists, so order and repeats count: the taken code comes first and once, also
        // in the case that kept it.
        EXPECT_EQ(registeredCodes(*d), expected);
    }
}

TEST_F(FirstStart, AFolderThatCannotKeepTheSettingsRegistersNothingStartAfterStart) {
    struct Case {
        const char* name;
        std::function<bool()> prepare;  // false: this system cannot make the case
    };
    const Case cases[] = {
        {"a file in the folder's place",
         [&] {
             std::ofstream(docs, std::ios::binary) << "not a folder";
             return true;
         }},
        {"a folder in the settings file's place",
         [&] { return std::filesystem::create_directories(docs / "gameSettings.json"); }},
        {"a read-only folder",
         [&] { return std::filesystem::create_directories(docs) && readOnlyFolder(docs, true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir / "store.sqlite");
        std::filesystem::remove_all(docs);
        bool made = c.prepare();
        // The second start meets whatever the first left behind, and must register nothing either.
        // A case the system cannot make is passed over without a failure.
        for (int start = 0; made && start < 2; ++start) {
            auto d = device();
            d->app().start();
            EXPECT_EQ(d->engine().scenes().current(), "menu");
            EXPECT_EQ(d->globals().accountCode, "");
            EXPECT_FALSE(d->app().registered());
            EXPECT_TRUE(registeredCodes(*d).empty());
        }
        // Writing is allowed again, or the folder could not be cleared for a next case or after
        // the test.
        if (std::filesystem::is_directory(docs)) readOnlyFolder(docs, false);
    }
}

TEST_F(FirstStart, AnswersAfterTheAppHasGoneAreDropped) {
    auto d = device();
    app::Globals g;
    engine::DocumentFiles files(docs);
    app::LocalFiles local{g, files, d->engine().log()};
    d->app().start();
    engine::Lifetime alive;
    ASSERT_TRUE(
        app::claimAccountCode(local, d->app().store(), app::drawAccountCode, alive.watch()));
    std::string code = g.accountCode;
    // Ended before the loop advances: answers that arrive during advance() find the claim's owner
    // gone and must not lead to a registration.
    alive.end();
    d->engine().advance(500);
    auto codes = registeredCodes(*d);
    // Counts just the claimed code, so other entries in the store do not affect the result.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), code), 0);
}

}  // namespace
}  // namespace vesk::testing
