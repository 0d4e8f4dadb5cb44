/*
 * Builds the settings in layers, where each layer overwrites only the values it names. The table
 * kFields ties a text setting's JSON key and environment variable to its member, and both apply
 * and the environment loop walk it. The leaderboard and achievement ids come from JSON alone. JSON
 * that does not parse is skipped, with a warning if the caller gave a list, and the other layers
 * still count.
 */
#include "app/BuildSettings.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "BuildDefaults.h"
#include "engine/Files.h"

namespace vesk::app {

namespace fs = std::filesystem;

namespace {

// One setting: its key in the settings file and its environment variable.
struct Field {
    const char* key;
    const char* env;
    // A pointer to member, so one loop can fill any setting that is a std::string.
    std::string BuildSettings::*member;
};

// A text setting without a row here is reached by neither the JSON layers nor the environment.
const Field kFields[] = {
    {"storeAddress", "VESK_STORE", &BuildSettings::storeAddress},
    {"storeApiKey", "VESK_STORE_KEY", &BuildSettings::storeApiKey},
    {"storeSecretKey", "VESK_STORE_SECRET", &BuildSettings::storeSecretKey},
    {"payPalProductionClientId", "VESK_PAYPAL_CLIENT_ID", &BuildSettings::payPalProductionClientId},
    {"payPalProductionClientSecret", "VESK_PAYPAL_CLIENT_SECRET",
     &BuildSettings::payPalProductionClientSecret},
    {"payPalSandboxClientId", "VESK_PAYPAL_SANDBOX_CLIENT_ID",
     &BuildSettings::payPalSandboxClientId},
    {"payPalMerchantName", "VESK_PAYPAL_MERCHANT", &BuildSettings::payPalMerchantName},
    {"payPalRestBaseAddress", "VESK_PAYPAL_REST", &BuildSettings::payPalRestBaseAddress},
    {"payPalWebAddress", "VESK_PAYPAL_WEB", &BuildSettings::payPalWebAddress},
    {"payPalPayeeMerchantId", "VESK_PAYPAL_PAYEE_ID", &BuildSettings::payPalPayeeMerchantId},
    {"payPalPayeeEmail", "VESK_PAYPAL_PAYEE_EMAIL", &BuildSettings::payPalPayeeEmail},
    {"iAdApplicationId", "VESK_IAD_APP_ID", &BuildSettings::iAdApplicationId},
    {"adMobAdUnitId", "VESK_ADMOB_UNIT_ID", &BuildSettings::adMobAdUnitId},
    {"gameCenterIdPrefix", "VESK_GAME_CENTER_PREFIX", &BuildSettings::gameCenterIdPrefix},
};

void apply(BuildSettings& s, const nlohmann::json& j, std::vector<std::string>* warnings,
           const std::string& from) {
    // Build defaults that fail to parse arrive as a discarded value, which is no object, and so
    // end here too.
    if (!j.is_object()) {
        if (warnings) warnings->push_back(from + ": not a JSON object, ignored");
        return;
    }
    for (const auto& f : kFields) {
        auto it = j.find(f.key);
        if (it == j.end()) continue;
        if (it->is_string()) {
            // An empty text in JSON does overwrite the earlier layer, unlike an empty environment
            // variable.
            s.*(f.member) = it->get<std::string>();
        } else if (warnings) {
            warnings->push_back(from + ": \"" + f.key + "\" is not a text, ignored");
        }
    }
    // Reads an object keyed by game type id into an array indexed by slot. Missing or mistyped
    // entries keep the earlier layer's id, without a warning.
    auto ids = [&](const char* key, std::array<std::string, game::kGameTypeCount>& out) {
        auto it = j.find(key);
        if (it == j.end() || !it->is_object()) return;
        for (const game::GameType& t : game::kGameTypes) {
            auto v = it->find(t.id);
            if (v != it->end() && v->is_string()) out[t.slot] = v->get<std::string>();
        }
    };
    ids("playGamesLeaderboardIds", s.playGamesLeaderboardIds);
    ids("playGamesAchievementIds", s.playGamesAchievementIds);
}

}  // namespace

std::vector<std::string> BuildSettings::secrets() const {
    std::vector<std::string> out;
    // This list is kept by hand: App's constructor passes it to the log's mask, so a new
    // credential must be added here to be masked.
    for (const std::string* s : {&storeApiKey, &storeSecretKey, &payPalProductionClientId,
                                 &payPalProductionClientSecret, &payPalSandboxClientId}) {
        if (!s->empty()) out.push_back(*s);
    }
    return out;
}

fs::path defaultSettingsFile() {
    if (const char* v = std::getenv("VESK_CONFIG"); v && *v) return v;
    fs::path base = engine::xdgBaseDirectory("XDG_CONFIG_HOME", ".config");
    // An empty path means no settings file, and loadBuildSettings then skips that layer.
    return base.empty() ? fs::path() : base / "vesk" / "settings.json";
}

BuildSettings loadBuildSettings(const fs::path& file, std::vector<std::string>* warnings) {
    BuildSettings s;
    s.storeAddress = VESK_DEFAULT_STORE;
    // The `false` makes parse return a discarded value on bad input where it would otherwise
    // throw.
    apply(s, nlohmann::json::parse(VESK_DEFAULT_SETTINGS_JSON, nullptr, false), warnings, "build");

    std::error_code ec;
    // A missing file is normal and gives no warning; the error code overload keeps a failed lookup
    // from throwing.
    if (!file.empty() && fs::is_regular_file(file, ec)) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        auto j = nlohmann::json::parse(text.str(), nullptr, false);
        if (j.is_discarded()) {
            if (warnings) warnings->push_back(file.string() + ": not valid JSON, ignored");
        } else {
            apply(s, j, warnings, file.string());
        }
        auto perms = fs::status(file, ec).permissions();
        // Mode 640 or 604 warns, 600 does not; the file's values are applied either way.
        if (!ec && (perms & (fs::perms::group_read | fs::perms::others_read)) != fs::perms::none &&
            warnings) {
            warnings->push_back(file.string() +
                                ": readable by other users; it holds credentials (chmod 600)");
        }
    }
    for (const auto& f : kFields) {
        // Runs last, so the environment wins. With VESK_STORE set but empty, the address from the
        // file or build stays.
        if (const char* v = std::getenv(f.env); v && *v) s.*(f.member) = v;
    }
    return s;
}

bool validStoreKey(const std::string& key) {
    if (key.size() != 64) return false;
    for (char c : key) {
        // Uppercase A to F is refused, and an empty key has already failed on its length.
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace vesk::app
