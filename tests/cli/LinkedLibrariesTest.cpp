#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// What the dynamic loader would load for `program` (one line per library).
std::string loadedLibraries(const std::string& program) {
    std::string out;
    FILE* pipe = popen(("ldd '" + program + "' 2>&1").c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

// The tool, the store, ledger and rules tests have no screen: they link the engine's core
// without its SDL backend. The game itself shows that the check sees SDL where it is.
TEST(LinkedLibraries, ProgramsWithoutAScreenLoadNoSdl) {
    const std::string tests = std::string(VESK_BINARY_DIR) + "/tests/";
    for (const std::string& program :
         {std::string(VESK_CLI), tests + "test_store", tests + "test_account", tests + "test_game",
          tests + "test_common", tests + "test_cli"}) {
        std::string libraries = loadedLibraries(program);
        EXPECT_NE(libraries.find("libc.so"), std::string::npos) << program << ":\n" << libraries;
        EXPECT_EQ(libraries.find("libSDL"), std::string::npos) << program << ":\n" << libraries;
    }
    std::string game = loadedLibraries(VESK_GAME);
    EXPECT_NE(game.find("libSDL2-2.0"), std::string::npos) << game;
    EXPECT_NE(game.find("libSDL2_ttf"), std::string::npos) << game;
}

}  // namespace
