/*
 * Checks the text form of store time stamps, for fixed times and for the current one.
 */
#include <gtest/gtest.h>
#include <regex>
#include "store/TimeStamp.h"

namespace vesk::store {

TEST(TimeStamp, FormatsUtcWithMilliseconds) {
    struct Case {
        std::int64_t ms;
        const char* text;
    };
    // -5 expects the text of 0, so negative times clamp to the epoch; 007 needs its zero padding.
    for (const Case& c : {Case{0, "1970-01-01T00:00:00.000Z"}, Case{-5, "1970-01-01T00:00:00.000Z"},
                          Case{1798028201123, "2026-12-23T12:16:41.123Z"},
                          Case{951782400007, "2000-02-29T00:00:00.007Z"}})
        EXPECT_EQ(isoTime(c.ms), c.text) << c.ms;
}

TEST(TimeStamp, NowHasTheSameShape) {
    EXPECT_TRUE(
        std::regex_match(nowStamp(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
}

}  // namespace vesk::store
