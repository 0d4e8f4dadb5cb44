/*
 * Turns milliseconds since 1970 into zero-padded UTC text, from a given value or from the system
 * clock, so that stamps with four-digit years sort as text in time order.
 */
#include "store/TimeStamp.h"
#include <chrono>
#include <cstdio>
#include <ctime>

namespace vesk::store {

std::string isoTime(std::int64_t unixMs) {
    // Clamping first also keeps the remainder below from going negative, which would put a minus
    // sign among the milliseconds.
    if (unixMs < 0) unixMs = 0;
    std::time_t seconds = static_cast<std::time_t>(unixMs / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    char out[40];
    std::snprintf(out, sizeof out, "%s.%03dZ", text, static_cast<int>(unixMs % 1000));
    return out;
}

std::int64_t wallClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string nowStamp() {
    return isoTime(wallClockMs());
}

}  // namespace vesk::store
