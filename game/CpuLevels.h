#pragma once
// The CPU's three levels. Normal is the CPU of Cpu.h as it is. Hard plays from what a player at
// the table sees (its own cards and the table's memory: the discards, what the other side took
// from the pile): it weighs the cards still to come, keeps away from feeding the other side's
// melds and knocks by the risk of an undercut. Easy plays like a beginner who looks at which
// cards go together, not at their points: it takes discards that merely pair up, throws back a
// stock card that fits nothing whatever its points, and holds out for a very low count before
// it knocks.
#include <optional>
#include <string_view>

#include "game/CardMask.h"
#include "game/Cpu.h"
#include "game/TableMemory.h"

namespace vesk::game {

enum class CpuLevel { easy, normal, hard };

// "easy", "normal", "hard".
std::string_view cpuLevelName(CpuLevel level);
std::optional<CpuLevel> cpuLevelFromName(std::string_view name);

// The draw with the 10 cards `hand` and the discard pile's top card (0 for an empty pile).
CpuDraw levelDrawChoice(CpuLevel level, const TableMemory& memory, mask::CardMask hand,
                        CardNumber discardTop);

// What the level does with its 11 cards; `takenFromPile` is the card it took from the discard
// pile on this turn, or 0. Going Vesk is never a choice: an 11-card hand with at most one
// deadwood card goes Vesk throwing its worst card, as any hand does. A knock throws the worst
// card too; a throw may be any other card but the one just taken from the pile.
CpuMove levelMoveAfterDraw(CpuLevel level, const TableMemory& memory, mask::CardMask hand,
                           CardNumber takenFromPile);

}  // namespace vesk::game
