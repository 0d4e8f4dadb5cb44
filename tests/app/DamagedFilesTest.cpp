// Settings and statistics files as a damaged disk or a hostile hand leaves them: every start
// reaches the menu, the player's code is kept wherever it can still be read, and no file is lost.
#include "app/DocumentsFixture.h"
#include "app/LocalFiles.h"

#include <sys/stat.h>

namespace vesk::testing {
namespace {

using DamagedFiles = DocumentsFixture;

const char* const kCode = "123456789012";
// An intact settings file, put beside a damaged statistics file so that the code can be expected
// to survive.
const std::string kSettings =
    std::string(R"({"soundOn":true,"accountCode":")") + kCode + R"(","accountBalance":0})";

struct Hostile {
    const char* name;
    const char* file;
    // Called with a path where nothing exists yet, in a folder that does.
    std::function<void(const std::filesystem::path&)> make;
    bool codeKept;  // the player's code survives (for the statistics file: always)
};

// The first bytes of a file, without reading a large one whole.
std::string head(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::string h(4096, '\0');
    in.read(h.data(), static_cast<std::streamsize>(h.size()));
    // A file shorter than 4096 bytes makes read() fail, but gcount() still tells how many bytes
    // came; the rest of the buffer is cut off.
    h.resize(static_cast<std::size_t>(in.gcount()));
    return h;
}

void text(const std::filesystem::path& p, const std::string& t) {
    // The temporary stream closes at the end of this statement, so the content is written out
    // before a caller such as large() resizes the file.
    std::ofstream(p, std::ios::binary) << t;
}

// A file of `size` bytes that starts with `head`; sparse, so that it costs no disk or time.
void large(const std::filesystem::path& p, const std::string& head, std::uintmax_t size) {
    text(p, head);
    // `size` has to exceed the length of `head`, or the start would be cut too. The added part
    // reads as NUL bytes.
    std::filesystem::resize_file(p, size);
}

std::string nested(std::size_t depth, bool closed) {
    // nested(3, true) gives "[[[]]]" and nested(3, false) gives "[[[".
    return std::string(depth, '[') + (closed ? std::string(depth, ']') : "");
}

TEST_F(DamagedFiles, EveryStartReachesTheMenuAndNoFileIsLost) {
    const std::string codeKey = R"({"soundOn":true,"accountCode":)";
    const std::string quoted = std::string("\"") + kCode + "\"";
    const Hostile cases[] = {
        {"a long whitespace run before the code", "gameSettings.json",
         [&](auto p) { text(p, codeKey + std::string(500000, ' ') + quoted); }, true},
        {"a long whitespace run and no code", "gameSettings.json",
         [&](auto p) { text(p, codeKey + std::string(500000, '\t')); }, false},
        {"100 MB", "gameSettings.json",
         [&](auto p) { large(p, codeKey + quoted + ",", 100'000'000); }, true},
        {"deep nesting, cut off", "gameSettings.json",
         [&](auto p) { text(p, codeKey + quoted + R"(,"x":)" + nested(100000, false)); }, true},
        {"deep nesting, whole", "gameSettings.json",
         [&](auto p) { text(p, codeKey + quoted + R"(,"x":)" + nested(100000, true) + "}"); },
         true},
        {"NUL bytes", "gameSettings.json",
         [&](auto p) {
             // The length is given because a string built from a bare literal ends at its first
             // NUL: 16 visible characters and 3 NULs make 19.
             text(p, std::string("{\"soundOn\":true,\0\0\0", 19) + R"("accountCode":)" + quoted +
                         std::string(1000, '\0'));
         },
         true},
        {"a folder in the settings file's place", "gameSettings.json",
         [](auto p) { std::filesystem::create_directories(p / "inside"); }, false},
        {"a pipe in the settings file's place", "gameSettings.json",
         [](auto p) { ::mkfifo(p.c_str(), 0600); }, false},
        {"statistics of 100 MB", "gameStatistics.json",
         [](auto p) { large(p, R"({"cpuGamesPlayedCount": 3, )", 100'000'000); }, true},
        {"statistics deeply nested", "gameStatistics.json",
         [](auto p) { text(p, R"({"cpuGamesPlayedCount": 3, "x": )" + nested(100000, false)); },
         true},
        {"statistics with NUL bytes", "gameStatistics.json",
         [](auto p) { text(p, std::string(R"({"cpuGamesPlayedCount": 3,)") + '\0' + "}"); }, true},
        {"a folder in the statistics file's place", "gameStatistics.json",
         [](auto p) { std::filesystem::create_directories(p / "inside"); }, true},
    };
    for (const Hostile& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(docs);
        std::filesystem::create_directories(docs);
        // In the statistics cases the settings are sound, which is why their codeKept is true
        // throughout.
        if (std::string(c.file) != "gameSettings.json") writeFile("gameSettings.json", kSettings);
        std::filesystem::path target = docs / c.file;
        c.make(target);
        // Asks for the type without opening the target; opening a pipe for reading would wait for
        // a writer. For the same reason size and head are taken from regular files only.
        auto status = std::filesystem::symlink_status(target);
        bool plain = std::filesystem::is_regular_file(status);
        std::uintmax_t size = plain ? std::filesystem::file_size(target) : 0;
        std::string start = plain ? head(target) : "";

        // The second start works on what the first one left, so a code or counter rescued once has
        // to be found again.
        for (int run = 0; run < 2; ++run) {
            auto d = device();
            d->app().start();
            d->engine().advance(100);
            EXPECT_EQ(d->engine().scenes().current(), "menu");
            // Checks both directions: where codeKept is false, the start must not come up with the
            // old code either.
            EXPECT_EQ(d->globals().accountCode == kCode, c.codeKept) << d->globals().accountCode;
            if (std::string(c.file) == "gameStatistics.json" && plain) {
                EXPECT_EQ(d->globals().cpuGamesPlayedCount, 3);
            }
        }

        // The damaged file is where it was or kept aside, whole.
        if (!plain) {
            // A folder or pipe has no content to compare, so it is enough that the same kind of
            // thing still stands in its place.
            EXPECT_EQ(std::filesystem::symlink_status(target).type(), status.type());
            continue;
        }
        auto aside = asideFiles();
        // Two starts may set aside one file at most; a second would mean that the file written
        // after the first start was taken for damaged as well.
        ASSERT_LE(aside.size(), 1u);
        std::filesystem::path now = aside.empty() ? target : docs / aside[0];
        // Size and first 4096 bytes stand for the whole, which spares reading 100 MB back.
        EXPECT_EQ(std::filesystem::file_size(now), size);
        EXPECT_EQ(head(now), start);
    }
}

TEST_F(DamagedFiles, StatisticsThatCannotBeReadWhollyAreKeptAsideWithWhatCanStillBeRead) {
    struct Case {
        const char* name;
        const char* content;
        int played;
        int won;
        bool keptAside;
    };
    // In the first case the comma after the 2 proves the number complete, so it counts. A counter
    // that is text or negative falls to 0 while its neighbour is still taken. A missing one is
    // also 0 but is no damage, so nothing is set aside.
    const Case cases[] = {
        {"truncated after a counter", R"({"cpuGamesPlayedCount": 7, "cpuGamesWonCount": 2,)", 7, 2,
         true},
        // The last number of a cut file may have lost digits: it is not taken.
        {"truncated inside a number", R"({"cpuGamesPlayedCount": 7, "cpuGamesWonCount": 2)", 7, 0,
         true},
        {"a counter as text", R"({"cpuGamesPlayedCount": 7, "cpuGamesWonCount": "2"})", 7, 0, true},
        {"a negative counter", R"({"cpuGamesPlayedCount": -7, "cpuGamesWonCount": 2})", 0, 2, true},
        {"a missing counter", R"({"cpuGamesPlayedCount": 7})", 7, 0, false},
        {"2.0 is a whole number", R"({"cpuGamesPlayedCount": 7, "cpuGamesWonCount": 2.0})", 7, 2,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(docs);
        writeFile("gameSettings.json", kSettings);
        writeFile("gameStatistics.json", c.content);
        auto d = device();
        d->app().start();
        EXPECT_EQ(d->globals().cpuGamesPlayedCount, c.played);
        EXPECT_EQ(d->globals().cpuGamesWonCount, c.won);
        auto aside = asideFiles();
        // ASSERT, because aside[0] is read below and must exist when keptAside is set.
        ASSERT_EQ(aside.size(), c.keptAside ? 1u : 0u);
        // The next game writes a new file; the old one is still there to be looked at.
        app::countGameStarted(d->app().localFiles(), "cpu");
        // Counting goes on from the rescued value: 7 becomes 8, and the refused -7, read as 0,
        // becomes 1.
        EXPECT_EQ(readJson("gameStatistics.json")["cpuGamesPlayedCount"], c.played + 1);
        if (c.keptAside) {
            // Compared byte for byte after the new file was written, so that write must have left
            // the kept one alone.
            EXPECT_EQ(readFile(docs / aside[0]), c.content);
        }
    }
}

}  // namespace
}  // namespace vesk::testing
