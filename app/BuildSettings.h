#pragma once
// The values the game is configured with: the store and its keys, the payment service's
// credentials, the ad and game-network identifiers. None is in the source: they come from the
// build's defaults (CMake cache variables), then a settings file, then the environment, each one
// overriding the one before. None is ever logged or shown to the player.
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "game/GameTypes.h"

namespace vesk::app {

struct BuildSettings {
    std::string storeAddress;  // "sqlite:PATH" or an http(s) address; empty: the default file
    std::string storeApiKey;
    std::string storeSecretKey;

    std::string payPalProductionClientId;
    std::string payPalProductionClientSecret;
    std::string payPalSandboxClientId;
    std::string payPalMerchantName;
    std::string payPalRestBaseAddress;
    // Where the player approves a payment, when not on the REST host; and the merchant's payee,
    // whom a payment must have been paid to when named.
    std::string payPalWebAddress;
    std::string payPalPayeeMerchantId;
    std::string payPalPayeeEmail;

    std::string iAdApplicationId;
    std::string adMobAdUnitId;

    std::string gameCenterIdPrefix;
    // Google Play Games ids by the slot of their game type; the settings file keys them by the
    // game type's id.
    std::array<std::string, game::kGameTypeCount> playGamesLeaderboardIds;
    std::array<std::string, game::kGameTypeCount> playGamesAchievementIds;

    // Every value that must never reach a log (for the log's mask).
    std::vector<std::string> secrets() const;
};

// The settings file: $VESK_CONFIG, else $XDG_CONFIG_HOME/vesk/settings.json, else
// ~/.config/vesk/settings.json.
std::filesystem::path defaultSettingsFile();

// Build defaults, then `file` (when it exists; problems go to `warnings`), then the environment.
BuildSettings loadBuildSettings(const std::filesystem::path& file,
                                std::vector<std::string>* warnings);

// A store key is 64 lowercase hexadecimal characters.
bool validStoreKey(const std::string& key);

}  // namespace vesk::app
