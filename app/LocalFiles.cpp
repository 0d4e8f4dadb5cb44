#include "app/LocalFiles.h"

#include <cmath>
#include <regex>

#include <nlohmann/json.hpp>

namespace vesk::app {

using nlohmann::json;

namespace {

struct CounterField {
    const char* key;
    int Globals::*member;
};

const CounterField kCounters[] = {
    {"cpuGamesPlayedCount", &Globals::cpuGamesPlayedCount},
    {"cpuGamesWonCount", &Globals::cpuGamesWonCount},
    {"freeGamesPlayedCount", &Globals::freeGamesPlayedCount},
    {"freeGamesWonCount", &Globals::freeGamesWonCount},
    {"level1GamesPlayedCount", &Globals::level1GamesPlayedCount},
    {"level1GamesWonCount", &Globals::level1GamesWonCount},
    {"level2GamesPlayedCount", &Globals::level2GamesPlayedCount},
    {"level2GamesWonCount", &Globals::level2GamesWonCount},
    {"level3GamesPlayedCount", &Globals::level3GamesPlayedCount},
    {"level3GamesWonCount", &Globals::level3GamesWonCount},
    {"level4GamesPlayedCount", &Globals::level4GamesPlayedCount},
    {"level4GamesWonCount", &Globals::level4GamesWonCount},
};

// A JSON number that is a whole number in range, else nothing.
std::optional<long long> wholeNumber(const json& v, long long lo, long long hi) {
    if (!v.is_number()) return std::nullopt;
    double d = v.get<double>();
    if (!std::isfinite(d) || std::floor(d) != d || d < static_cast<double>(lo) ||
        d > static_cast<double>(hi))
        return std::nullopt;
    return static_cast<long long>(d);
}

// The account code as the file holds it; a code written as a number is still the player's code.
std::optional<std::string> codeFrom(const json& v) {
    std::string code;
    if (v.is_string()) {
        code = v.get<std::string>();
    } else if (auto n = wholeNumber(v, 100000000000LL, 999999999999LL)) {
        code = std::to_string(*n);
    }
    if (!validAccountCode(code)) return std::nullopt;
    return code;
}

// Any account code that can still be read in a damaged file.
std::optional<std::string> scrapeCode(const std::string& text) {
    static const std::regex pattern(R"re("accountCode"\s*:\s*"?([1-9][0-9]{11})(?![0-9]))re");
    std::smatch m;
    if (std::regex_search(text, m, pattern)) return m[1].str();
    return std::nullopt;
}

std::optional<bool> scrapeSound(const std::string& text) {
    static const std::regex pattern(R"re("soundOn"\s*:\s*(true|false))re");
    std::smatch m;
    if (std::regex_search(text, m, pattern)) return m[1].str() == "true";
    return std::nullopt;
}

}  // namespace

bool validAccountCode(const std::string& code) {
    if (code.size() != 12 || code[0] < '1' || code[0] > '9') return false;
    for (char c : code) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

SettingsLoad loadSettings(const LocalFiles& f) {
    if (!f.files.exists(kSettingsFile)) return SettingsLoad::Missing;
    auto text = f.files.read(kSettingsFile);
    if (!text) {
        f.log.info("settings file could not be read; keeping the settings in memory");
        return SettingsLoad::Unreadable;
    }
    json j = json::parse(*text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        f.log.info("settings file is not a JSON object");
        return SettingsLoad::Broken;
    }
    auto code = j.contains("accountCode") ? codeFrom(j["accountCode"]) : std::nullopt;
    if (!code) {
        f.log.info("settings file has no usable account code");
        return SettingsLoad::Broken;
    }
    f.globals.accountCode = *code;
    // Without a readable switch no sounds are played until the player turns them on.
    f.globals.soundOn =
        j.contains("soundOn") && j["soundOn"].is_boolean() && j["soundOn"].get<bool>();
    f.globals.accountBalance = 0;
    if (j.contains("accountBalance")) {
        if (auto b = wholeNumber(j["accountBalance"], -1000000000000LL, 1000000000000LL))
            f.globals.accountBalance = *b;
    }
    return SettingsLoad::Loaded;
}

bool repairSettings(const LocalFiles& f, SettingsRepair* repair) {
    std::string text = f.files.read(kSettingsFile).value_or("");
    json j = json::parse(text, nullptr, false);
    std::optional<std::string> code;
    std::optional<bool> sound;
    if (!j.is_discarded() && j.is_object()) {
        if (j.contains("accountCode")) code = codeFrom(j["accountCode"]);
        if (j.contains("soundOn") && j["soundOn"].is_boolean()) sound = j["soundOn"].get<bool>();
    }
    if (!code) code = scrapeCode(text);
    if (!sound) sound = scrapeSound(text);

    auto kept = f.files.keepAside(kSettingsFile);
    if (!kept) {
        // Without a copy the file must not be replaced: leave everything as it is.
        f.log.info("settings file could not be kept aside; leaving it untouched");
        return false;
    }
    f.log.info("settings file kept as " + *kept);
    if (repair) repair->keptAs = *kept;
    if (!code) return false;
    f.globals.accountCode = *code;
    f.globals.soundOn = sound.value_or(true);
    f.globals.accountBalance = 0;  // only a cache of the ledger; the settings screen recomputes it
    if (repair) repair->codeRecovered = true;
    f.log.info("account code recovered from the damaged settings file");
    saveSettings(f);
    return true;
}

std::string drawAccountCode(game::RandomGenerator& random) {
    std::string code(1, static_cast<char>('0' + random.uniform(1, 9)));
    for (int i = 0; i < 11; ++i)
        code += static_cast<char>('0' + random.uniform(0, 9));
    return code;
}

void createSettings(const LocalFiles& f, game::RandomGenerator& random) {
    random.seedFromClock();
    f.globals.accountCode = drawAccountCode(random);
    saveSettings(f);
}

bool saveSettings(const LocalFiles& f) {
    if (!validAccountCode(f.globals.accountCode)) {
        f.log.info("settings not written: no account code to keep");
        return false;
    }
    json j = {{"soundOn", f.globals.soundOn},
              {"accountCode", f.globals.accountCode},
              {"accountBalance", f.globals.accountBalance}};
    if (!f.files.write(kSettingsFile, j.dump())) {
        f.log.info("settings file could not be written");
        return false;
    }
    return true;
}

void loadStatistics(const LocalFiles& f) {
    if (!f.files.exists(kStatisticsFile)) return;
    auto text = f.files.read(kStatisticsFile);
    if (!text) {
        f.log.info("statistics file could not be read; counting from 0");
        return;
    }
    json j = json::parse(*text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        auto kept = f.files.keepAside(kStatisticsFile);
        f.log.info("statistics file is not a JSON object; counting from 0" +
                   (kept ? ", kept as " + *kept : std::string()));
        return;
    }
    for (const auto& c : kCounters) {
        f.globals.*(c.member) = 0;
        if (!j.contains(c.key)) continue;
        if (auto n = wholeNumber(j[c.key], 0, 2000000000)) {
            f.globals.*(c.member) = static_cast<int>(*n);
        } else {
            f.log.info(std::string("statistics counter ") + c.key + " is not a whole number; 0");
        }
    }
}

bool saveStatistics(const LocalFiles& f) {
    json j = json::object();
    for (const auto& c : kCounters)
        j[c.key] = f.globals.*(c.member);
    if (!f.files.write(kStatisticsFile, j.dump())) {
        f.log.info("statistics file could not be written");
        return false;
    }
    return true;
}

int* startedCounter(Globals& g, const std::string& t) {
    if (t == "cpu") return &g.cpuGamesPlayedCount;
    if (t == "0") return &g.freeGamesPlayedCount;
    if (t == "5") return &g.level1GamesPlayedCount;
    if (t == "15") return &g.level2GamesPlayedCount;
    if (t == "45") return &g.level3GamesPlayedCount;
    if (t == "100") return &g.level4GamesPlayedCount;
    return nullptr;
}

int* wonCounter(Globals& g, const std::string& t) {
    if (t == "cpu") return &g.cpuGamesWonCount;
    if (t == "0") return &g.freeGamesWonCount;
    if (t == "5") return &g.level1GamesWonCount;
    if (t == "15") return &g.level2GamesWonCount;
    if (t == "45") return &g.level3GamesWonCount;
    if (t == "100") return &g.level4GamesWonCount;
    return nullptr;
}

void countGameStarted(const LocalFiles& f, const std::string& gameType) {
    if (int* c = startedCounter(f.globals, gameType)) ++*c;
    saveStatistics(f);
}

void countGameWon(const LocalFiles& f, const std::string& gameType) {
    if (int* c = wonCounter(f.globals, gameType)) ++*c;
    saveStatistics(f);
}

}  // namespace vesk::app
