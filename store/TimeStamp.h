#pragma once
// The time stamps every store backend writes into a document's createdTime and updatedTime.

#include <cstdint>
#include <string>

namespace vesk::store {

// UTC time as 2026-01-31T12:34:56.789Z; times before 1970 read as 1970.
std::string isoTime(std::int64_t unixMs);

// Milliseconds since 1970 from the wall clock.
std::int64_t wallClockMs();

// The wall clock's time now, as a stamp.
std::string nowStamp();

}  // namespace vesk::store
