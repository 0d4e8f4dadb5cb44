#include "live/AcceptedGames.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace vesk::live {

namespace {

// A game id is never near this long; the file of the kept ids is never near the bound.
constexpr std::size_t kMaxIdLength = 200;
constexpr std::size_t kMaxFileBytes = std::size_t{1} << 20;

}  // namespace

AcceptedGames::AcceptedGames(const engine::DocumentFiles& files, engine::Log& log)
    : files_(files), log_(log) {}

std::vector<std::string> AcceptedGames::load() {
    using Status = engine::BoundedRead::Status;
    held_ = false;
    engine::BoundedRead r = files_.readAtMost(kAcceptedGamesFile, kMaxFileBytes);
    if (r.status == Status::missing) return {};
    if (r.status == Status::notAFile || r.status == Status::failed) {
        held_ = true;
        log_.info(std::string(kAcceptedGamesFile) + " cannot be read; it is left as it is");
        return {};
    }
    nlohmann::json j =
        r.status == Status::read ? nlohmann::json::parse(r.text, nullptr, false) : nlohmann::json();
    std::vector<std::string> ids;
    bool whole = j.is_object() && j.contains("games") && j["games"].is_array();
    if (whole) {
        for (const nlohmann::json& id : j["games"]) {
            if (!id.is_string() || id.get_ref<const std::string&>().size() > kMaxIdLength) {
                whole = false;
                break;
            }
            ids.push_back(id.get<std::string>());
        }
    }
    if (whole) return ids;
    // Damaged: kept for a person to look at; the games in it are not known any more, and the
    // request ids of the games still guard against the old ones.
    auto kept = files_.keepAside(kAcceptedGamesFile);
    if (!kept) {
        held_ = true;
        log_.info(std::string(kAcceptedGamesFile) +
                  " is damaged and could not be kept aside; it is left as it is");
        return {};
    }
    log_.info(std::string(kAcceptedGamesFile) + " is damaged; kept as " + *kept);
    return {};
}

bool AcceptedGames::contains(const std::string& gameID) {
    std::vector<std::string> ids = load();
    return std::find(ids.begin(), ids.end(), gameID) != ids.end();
}

bool AcceptedGames::add(const std::string& gameID) {
    std::vector<std::string> ids = load();
    if (held_) return false;
    if (std::find(ids.begin(), ids.end(), gameID) != ids.end()) return true;
    ids.push_back(gameID);
    if (ids.size() > kAcceptedGamesKept)
        ids.erase(ids.begin(), ids.end() - static_cast<std::ptrdiff_t>(kAcceptedGamesKept));
    if (files_.write(kAcceptedGamesFile, nlohmann::json{{"games", ids}}.dump())) return true;
    log_.info(std::string(kAcceptedGamesFile) + " could not be written");
    return false;
}

}  // namespace vesk::live
