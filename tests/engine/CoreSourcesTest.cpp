#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// The core (engine/ without its backend folders) names no SDL header, so programs without a
// screen build and link it without SDL. Reading the sources also catches <SDL2/...> forms that
// would compile here without the backend's include path.
TEST(EngineCore, IncludesNoSdlHeader) {
    namespace fs = std::filesystem;
    int files = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(VESK_SOURCE_DIR) / "engine")) {
        auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
        ++files;
        std::ifstream in(entry.path());
        int number = 0;
        for (std::string line; std::getline(in, line);) {
            ++number;
            if (line.find("#include") == std::string::npos) continue;
            bool sdl = line.find("SDL") != std::string::npos ||
                       line.find("engine/sdl/") != std::string::npos;
            EXPECT_FALSE(sdl) << entry.path().filename() << ":" << number << ": " << line;
        }
    }
    EXPECT_GT(files, 10);
}

}  // namespace
