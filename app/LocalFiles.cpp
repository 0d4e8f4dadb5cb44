#include "app/LocalFiles.h"

#include <algorithm>

#include <cmath>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/DisplayName.h"

namespace vesk::app {

using engine::BoundedRead;
using nlohmann::json;

namespace {

constexpr long long kMaxCounter = 2000000000;

struct CounterField {
    std::string key;  // in gameStatistics.json
    int Globals::*member;
};

// Every counter, each game type's started counter first, then its won counter.
const std::vector<CounterField>& counterFields() {
    static const std::vector<CounterField> fields = [] {
        std::vector<CounterField> out;
        for (const game::GameType& t : game::kGameTypes) {
            GameCounters c = countersOf(t.slot);
            out.push_back({t.counterPrefix() + "PlayedCount", c.started});
            out.push_back({t.counterPrefix() + "WonCount", c.won});
        }
        return out;
    }();
    return fields;
}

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
    if (!account::isPlayerAccount(code)) return std::nullopt;
    return code;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Where the value of each `"key":` of a damaged text starts, first one first; `take` says
// whether the value there is the one wanted. A plain forward scan: its time is linear in the text
// and its stack constant, whatever the text holds.
template <typename Take>
bool scanValues(std::string_view text, std::string_view key, Take take) {
    std::string quoted = "\"" + std::string(key) + "\"";
    for (std::size_t at = text.find(quoted); at != std::string_view::npos;
         at = text.find(quoted, at)) {
        at += quoted.size();
        std::size_t p = at;
        while (p < text.size() && isBlank(text[p]))
            ++p;
        if (p == text.size() || text[p] != ':') continue;
        ++p;
        while (p < text.size() && isBlank(text[p]))
            ++p;
        // The next search starts here: the blanks are passed over once only.
        at = p;
        if (take(text.substr(p))) return true;
    }
    return false;
}

// Any account code that can still be read in a damaged file: twelve digits, quoted or not.
std::optional<std::string> scrapeCode(std::string_view text) {
    std::optional<std::string> code;
    scanValues(text, "accountCode", [&](std::string_view v) {
        if (!v.empty() && v[0] == '"') v.remove_prefix(1);
        if (v.size() < 12 || (v.size() > 12 && isDigit(v[12]))) return false;
        std::string candidate(v.substr(0, 12));
        if (!account::isPlayerAccount(candidate)) return false;
        code = std::move(candidate);
        return true;
    });
    return code;
}

std::optional<bool> scrapeSound(std::string_view text) {
    std::optional<bool> sound;
    scanValues(text, "soundOn", [&](std::string_view v) {
        if (v.substr(0, 4) == "true") sound = true;
        if (v.substr(0, 5) == "false") sound = false;
        return sound.has_value();
    });
    return sound;
}

// A counter still readable in a damaged statistics file: digits with something after them that
// ends the number (a number at the very end of a truncated file may have lost its last digits).
std::optional<int> scrapeCounter(std::string_view text, const std::string& key) {
    std::optional<int> counter;
    scanValues(text, key, [&](std::string_view v) {
        std::size_t n = 0;
        while (n < v.size() && n <= 10 && isDigit(v[n]))
            ++n;
        if (n == 0 || n > 10 || n == v.size()) return false;
        if (v[n] == '.' || v[n] == 'e' || v[n] == 'E') return false;
        long long value = std::stoll(std::string(v.substr(0, n)));
        if (value > kMaxCounter) return false;
        counter = static_cast<int>(value);
        return true;
    });
    return counter;
}

json parsed(const engine::BoundedRead& r) {
    if (r.status != engine::BoundedRead::Status::read) return json(json::value_t::discarded);
    return json::parse(r.text, nullptr, false);
}

// The fields of a record as the statistics file names them.
struct RecordField {
    const char* key;
    int PlayerRecord::*member;
};
constexpr RecordField kRecordFields[] = {
    {"handsPlayed", &PlayerRecord::handsPlayed},
    {"handsWon", &PlayerRecord::handsWon},
    {"knocks", &PlayerRecord::knocks},
    {"veskHands", &PlayerRecord::veskHands},
    {"undercutsGiven", &PlayerRecord::undercutsGiven},
    {"undercutsTaken", &PlayerRecord::undercutsTaken},
    {"bestGame", &PlayerRecord::bestGame},
    {"currentStreak", &PlayerRecord::currentStreak},
    {"longestStreak", &PlayerRecord::longestStreak},
};

// The records of a statistics file: a record or a field that is missing or not a whole number
// reads as 0; keys that are no record key are left out.
void readRecords(const json& j, Globals& g) {
    g.records.clear();
    if (!j.is_object() || !j.contains(kRecordsKey) || !j[kRecordsKey].is_object()) return;
    const json& all = j[kRecordsKey];
    for (const std::string& key : recordKeys()) {
        if (!all.contains(key) || !all[key].is_object()) continue;
        PlayerRecord record;
        for (const RecordField& field : kRecordFields) {
            if (!all[key].contains(field.key)) continue;
            if (auto n = wholeNumber(all[key][field.key], 0, kMaxCounter))
                record.*(field.member) = static_cast<int>(*n);
        }
        g.records[key] = record;
    }
}

// The player's options: anything but a known value reads as the default.
void readOptions(const json& j, Globals& g) {
    auto text = [&](const char* key) {
        return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
    };
    g.cpuLevel = game::cpuLevelFromName(text(kCpuLevelKey)).value_or(game::CpuLevel::normal);
    g.relaxedClock = j.contains(kRelaxedClockKey) && j[kRelaxedClockKey].is_boolean() &&
                     j[kRelaxedClockKey].get<bool>();
    g.fourColourDeck = j.contains(kDeckColoursKey) && j[kDeckColoursKey].is_number_integer() &&
                       j[kDeckColoursKey].get<long long>() == 4;
    g.fastAnimations = text(kAnimationSpeedKey) == "fast";
    const std::string name = text(kDisplayNameKey);
    g.displayName = isDisplayName(name) ? name : "";
}

}  // namespace

SettingsLoad loadSettings(const LocalFiles& f) {
    BoundedRead r = f.files.readAtMost(kSettingsFile, kLocalFileMaxBytes);
    switch (r.status) {
        case BoundedRead::Status::missing:
            return SettingsLoad::Missing;
        case BoundedRead::Status::notAFile:
            f.log.info("settings file is not a plain file; keeping the settings in memory");
            return SettingsLoad::Unreadable;
        case BoundedRead::Status::failed:
            f.log.info("settings file could not be read; keeping the settings in memory");
            return SettingsLoad::Unreadable;
        case BoundedRead::Status::tooLarge:
            f.log.info("settings file is larger than any the game writes");
            return SettingsLoad::Broken;
        case BoundedRead::Status::read:
            break;
    }
    json j = json::parse(r.text, nullptr, false);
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
    readOptions(j, f.globals);
    return SettingsLoad::Loaded;
}

bool repairSettings(const LocalFiles& f, SettingsRepair* repair) {
    // Aside first: whatever the content does to the steps below, the file is no longer in the
    // way of the next start and is never lost.
    auto kept = f.files.keepAside(kSettingsFile);
    if (!kept) {
        // Without a copy the file must not be replaced: leave everything as it is.
        f.log.info("settings file could not be kept aside; leaving it untouched");
        return false;
    }
    f.log.info("settings file kept as " + *kept);
    if (repair) repair->keptAs = *kept;

    BoundedRead r = f.files.readAtMost(*kept, kLocalFileMaxBytes);
    json j = parsed(r);
    std::optional<std::string> code;
    std::optional<bool> sound;
    if (j.is_object()) {
        if (j.contains("accountCode")) code = codeFrom(j["accountCode"]);
        if (j.contains("soundOn") && j["soundOn"].is_boolean()) sound = j["soundOn"].get<bool>();
    }
    if (!code) code = scrapeCode(r.text);
    if (!sound) sound = scrapeSound(r.text);
    if (!code) return false;

    f.globals.accountCode = *code;
    f.globals.soundOn = sound.value_or(true);
    if (j.is_object()) readOptions(j, f.globals);
    f.globals.accountBalance = 0;  // only a cache of the ledger; the settings screen recomputes it
    if (repair) repair->codeRecovered = true;
    f.log.info("account code recovered from the damaged settings file");
    if (!saveSettings(f)) {
        // The next start must find the code again: the damaged file is better than none.
        if (f.files.putBack(*kept, kSettingsFile)) {
            f.log.info("the damaged settings file has its name back");
            if (repair) repair->keptAs.clear();
        }
    }
    return true;
}

bool settingsHoldCode(const LocalFiles& f, const std::string& code) {
    json j = parsed(f.files.readAtMost(kSettingsFile, kLocalFileMaxBytes));
    if (!j.is_object() || !j.contains("accountCode")) return false;
    auto held = codeFrom(j["accountCode"]);
    return held && *held == code;
}

bool saveSettings(const LocalFiles& f) {
    if (!account::isPlayerAccount(f.globals.accountCode)) {
        f.log.info("settings not written: no account code to keep");
        return false;
    }
    json j = {{"soundOn", f.globals.soundOn},
              {"accountCode", f.globals.accountCode},
              {"accountBalance", f.globals.accountBalance},
              {kCpuLevelKey, game::cpuLevelName(f.globals.cpuLevel)},
              {kRelaxedClockKey, f.globals.relaxedClock},
              {kDeckColoursKey, f.globals.fourColourDeck ? 4 : 2},
              {kAnimationSpeedKey, f.globals.fastAnimations ? "fast" : "normal"}};
    if (isDisplayName(f.globals.displayName)) j[kDisplayNameKey] = f.globals.displayName;
    if (!f.files.write(kSettingsFile, j.dump())) {
        f.log.info("settings file could not be written");
        return false;
    }
    return true;
}

void loadStatistics(const LocalFiles& f) {
    for (const auto& c : counterFields())
        f.globals.*(c.member) = 0;
    BoundedRead r = f.files.readAtMost(kStatisticsFile, kLocalFileMaxBytes);
    if (r.status == BoundedRead::Status::missing) return;
    if (r.status == BoundedRead::Status::notAFile) {
        // Nothing the game writes can replace it: counting goes on in memory.
        f.log.info("statistics file is not a plain file; counting from 0");
        return;
    }
    json j = parsed(r);
    bool whole = j.is_object();
    const char* why = "statistics file is not a JSON object";
    if (r.status == BoundedRead::Status::failed) why = "statistics file could not be read";
    if (r.status == BoundedRead::Status::tooLarge)
        why = "statistics file is larger than any the game writes";
    for (const auto& c : counterFields()) {
        if (!j.is_object()) {
            if (auto n = scrapeCounter(r.text, c.key)) f.globals.*(c.member) = *n;
            continue;
        }
        if (!j.contains(c.key)) continue;
        if (auto n = wholeNumber(j[c.key], 0, kMaxCounter)) {
            f.globals.*(c.member) = static_cast<int>(*n);
        } else {
            f.log.info("statistics counter " + c.key + " is not a whole number; 0");
            whole = false;
            why = "statistics file holds a counter that is not a whole number";
        }
    }
    readRecords(j, f.globals);
    if (whole) return;
    auto kept = f.files.keepAside(kStatisticsFile);
    if (!kept) {
        // It cannot be kept: then it is not written over either.
        f.globals.statisticsFileHeld = true;
        f.log.info(std::string(why) + "; it could not be kept aside and is left as it is");
        return;
    }
    f.log.info(std::string(why) + "; kept as " + *kept + ", the counters still readable go on");
    saveStatistics(f);
}

bool saveStatistics(const LocalFiles& f) {
    if (f.globals.statisticsFileHeld) {
        f.log.info("statistics file not written: it is damaged and could not be kept aside");
        return false;
    }
    json j = json::object();
    for (const auto& c : counterFields())
        j[c.key] = f.globals.*(c.member);
    json records = json::object();
    for (const auto& [key, record] : f.globals.records) {
        json r = json::object();
        for (const RecordField& field : kRecordFields)
            r[field.key] = record.*(field.member);
        records[key] = r;
    }
    if (!records.empty()) j[kRecordsKey] = records;
    if (!f.files.write(kStatisticsFile, j.dump())) {
        f.log.info("statistics file could not be written");
        return false;
    }
    return true;
}

int* startedCounter(Globals& g, const std::string& t) {
    const game::GameType* type = game::findGameType(t);
    return type ? &(g.*countersOf(type->slot).started) : nullptr;
}

int* wonCounter(Globals& g, const std::string& t) {
    const game::GameType* type = game::findGameType(t);
    return type ? &(g.*countersOf(type->slot).won) : nullptr;
}

std::string recordKeyOf(const std::string& gameType, game::CpuLevel level) {
    if (gameType == game::kCpuGame.id)
        return gameType + "." + std::string(game::cpuLevelName(level));
    return gameType;
}

const std::vector<std::string>& recordKeys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> out;
        for (game::CpuLevel level :
             {game::CpuLevel::easy, game::CpuLevel::normal, game::CpuLevel::hard})
            out.push_back(recordKeyOf(game::kCpuGame.id, level));
        for (const game::GameType& t : game::kGameTypes) {
            if (t.id != game::kCpuGame.id) out.push_back(t.id);
        }
        return out;
    }();
    return keys;
}

namespace {
bool isRecordKey(const std::string& key) {
    const auto& keys = recordKeys();
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}
}  // namespace

void recordHand(const LocalFiles& f, const std::string& key, const game::ScoredHand& hand) {
    if (!isRecordKey(key)) return;
    PlayerRecord& r = f.globals.records[key];
    ++r.handsPlayed;
    if (hand.won) ++r.handsWon;
    if (hand.knocked) ++r.knocks;
    if (hand.wentVesk) ++r.veskHands;
    if (hand.undercutGiven) ++r.undercutsGiven;
    if (hand.undercutTaken) ++r.undercutsTaken;
    saveStatistics(f);
}

void recordGame(const LocalFiles& f, const std::string& key, const game::FinishedGame& game) {
    if (!isRecordKey(key)) return;
    PlayerRecord& r = f.globals.records[key];
    if (game.won) {
        ++r.currentStreak;
        r.longestStreak = std::max(r.longestStreak, r.currentStreak);
        r.bestGame = std::max(r.bestGame, game.myTotal - game.opponentTotal);
    } else {
        r.currentStreak = 0;
    }
    saveStatistics(f);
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
