/*
 * Converts the table's opening parameters to JSON and back, checking each key on its own so that
 * one bad value does not affect the others.
 */
#include "table/GameParams.h"

#include <type_traits>

namespace vesk::table {

namespace {

template <typename T>
void readKey(const engine::SceneParams& params, const char* key, T& into, engine::Log& log) {
    // Parameters that are not an object, such as null, end here for every key, before at() could
    // throw.
    if (!params.is_object() || !params.contains(key)) {
        log.info(std::string("game scene: no parameter ") + key + "; using its default");
        return;
    }
    const auto& value = params.at(key);
    bool fits = false;
    // Every type but bool is checked as a string, so a field of another type needs its own branch.
    if constexpr (std::is_same_v<T, bool>)
        fits = value.is_boolean();
    else
        fits = value.is_string();
    if (!fits) {
        log.info(std::string("game scene: parameter ") + key + " is " + value.type_name() +
                 "; using its default");
        return;
    }
    into = value.get<T>();
}

}  // namespace

engine::SceneParams GameParams::toJson() const {
    return {{"newGame", newGame},
            {"gameType", gameType},
            {"gameID", gameID},
            {"dealer", dealer},
            {"opponentName", opponentName}};
}

GameParams GameParams::fromJson(const engine::SceneParams& params, engine::Log& log) {
    // Starts with the member defaults; readKey overwrites a field only after its value passes the
    // type check.
    GameParams out;
    readKey(params, "newGame", out.newGame, log);
    readKey(params, "gameType", out.gameType, log);
    readKey(params, "gameID", out.gameID, log);
    readKey(params, "dealer", out.dealer, log);
    readKey(params, "opponentName", out.opponentName, log);
    return out;
}

}  // namespace vesk::table
