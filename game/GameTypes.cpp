/*
 * Finds a game type by a walk through the fixed list, whose slots are checked against their
 * indexes at compile time; `stakeOf` builds on it and keeps no stake ("cpu") apart from a zero
 * stake ("0").
 */
#include "game/GameTypes.h"

namespace vesk::game {

namespace {

constexpr bool slotsInOrder() {
    for (int i = 0; i < kGameTypeCount; ++i) {
        if (kGameTypes[i].slot != i) return false;
    }
    return true;
}
static_assert(slotsInOrder(), "a game type's slot is its place in the list");

}  // namespace

const GameType* findGameType(std::string_view id) {
    for (const GameType& t : kGameTypes) {
        if (id == t.id) return &t;
    }
    return nullptr;
}

std::optional<int> stakeOf(std::string_view id) {
    const GameType* t = findGameType(id);
    if (!t || !t->live) return std::nullopt;
    return t->stake;
}

}  // namespace vesk::game
