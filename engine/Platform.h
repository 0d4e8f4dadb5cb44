#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vesk::engine {

// Facts about the device the game runs on.
struct PlatformFacts {
    std::string platformName = "Linux";  // "iPhone OS" on iOS, "Android" on Android
    double contentWidth = 1280;
    double contentHeight = 720;
    bool statusBarHidden = false;
};

enum class SystemEvent { ApplicationStart, ApplicationSuspend, ApplicationResume, ApplicationExit };

// Where images and sounds are found: $VESK_ASSET_DIR, then from the program's place:
// ../share/vesk/assets (an installed game), ../assets (the build folder) or assets/. Empty when
// the file is nowhere.
std::filesystem::path assetPath(const std::string& file);

// The first installed font among `preferred` (family names such as "Helvetica" or "DroidSans"),
// else the system's sans-serif font. A font file path; empty when there is no font at all.
std::string findFont(const std::vector<std::string>& preferred);

}  // namespace vesk::engine
