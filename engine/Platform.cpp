#include "engine/Platform.h"

#include <cstdlib>
#include <map>
#include <system_error>

namespace vesk::engine {

namespace fs = std::filesystem;

namespace {

// Found from the program's own place, never from a path fixed at build time: an installed game
// (PREFIX/bin/vesk, PREFIX/share/vesk/assets) and a game in its build folder (BUILD/program/vesk,
// BUILD/assets) both work wherever they are, and an installed game never quietly uses the images
// of the build it came from. The installed images keep a folder of their own because
// ~/.local/share/vesk, a per-user install's share/vesk, is also the player's data folder.
std::vector<fs::path> assetDirectories() {
    std::vector<fs::path> dirs;
    if (const char* env = std::getenv("VESK_ASSET_DIR"); env && *env) dirs.emplace_back(env);
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        fs::path up = exe.parent_path().parent_path();
        dirs.push_back(up / "share" / "vesk" / "assets");
        dirs.push_back(up / "assets");
        dirs.push_back(exe.parent_path() / "assets");
    }
    return dirs;
}

}  // namespace

fs::path assetPath(const std::string& file) {
    // Asset names are plain file names; nothing may reach outside the asset folders.
    if (file.empty() || file.find('/') != std::string::npos || file.find("..") != std::string::npos)
        return {};
    static const std::vector<fs::path> dirs = assetDirectories();
    std::error_code ec;
    for (const auto& d : dirs) {
        fs::path p = d / file;
        if (fs::is_regular_file(p, ec)) return p;
    }
    return {};
}

std::string findFont(const std::vector<std::string>& preferred) {
    static std::map<std::string, std::string> cache;
    std::string key;
    for (const auto& p : preferred)
        key += p + ";";
    if (auto it = cache.find(key); it != cache.end()) return it->second;

    const std::vector<fs::path> roots = {"/usr/share/fonts", "/usr/local/share/fonts",
                                         "/System/Library/Fonts", "/Library/Fonts"};
    std::error_code ec;
    auto lookFor = [&](const std::string& stem) -> std::string {
        for (const auto& root : roots) {
            if (!fs::is_directory(root, ec)) continue;
            for (auto it = fs::recursive_directory_iterator(root, ec);
                 !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
                const auto& p = it->path();
                auto ext = p.extension().string();
                if ((ext == ".ttf" || ext == ".ttc" || ext == ".otf") && p.stem() == stem)
                    return p.string();
            }
        }
        return {};
    };
    std::string found;
    for (const auto& name : preferred) {
        found = lookFor(name);
        if (!found.empty()) break;
    }
    // The system font stands in for the named ones.
    if (found.empty()) found = lookFor("DejaVuSans");
    if (found.empty()) found = lookFor("LiberationSans-Regular");
    if (found.empty()) found = lookFor("NotoSans-Regular");
    cache[key] = found;
    return found;
}

}  // namespace vesk::engine
