// Callbacks guarded by a lifetime run while it lasts and never after: an answer that arrives
// after its owner has gone, or after a scene's visit has ended, touches nothing.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "engine/Engine.h"
#include "engine/Lifetime.h"

namespace vesk::engine {
namespace {

TEST(Lifetime, GuardedCallbacksRunOnlyWhileTheOwnerLasts) {
    std::string seen;
    std::function<void(const std::string&)> answer;
    {
        auto owner = std::make_unique<Lifetime>();
        answer = owner->guard([&seen](const std::string& s) { seen += s; });
        answer("a");
        EXPECT_EQ(seen, "a");
    }
    answer("b");  // the owner has gone
    EXPECT_EQ(seen, "a");
}

TEST(Lifetime, EndingSilencesEarlierCallbacksAndRenewingStartsAFreshVisit) {
    Lifetime visit;
    int first = 0, second = 0;
    auto ofFirstVisit = visit.guard([&] { ++first; });
    LifetimeWatch watch = visit.watch();
    visit.end();
    EXPECT_FALSE(visit.on());
    EXPECT_TRUE(watch.over());
    auto whileEnded = visit.guard([&] { ++first; });
    ofFirstVisit();
    whileEnded();
    EXPECT_EQ(first, 0);

    visit.renew();
    auto ofSecondVisit = visit.guard([&] { ++second; });
    ofFirstVisit();
    ofSecondVisit();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    // Renewing also ends what was guarded before, without an end between.
    visit.renew();
    ofSecondVisit();
    EXPECT_EQ(second, 1);
    EXPECT_TRUE(LifetimeWatch{}.over());
}

TEST(Lifetime, APostedTaskOfAnOwnerThatHasGoneDoesNothing) {
    EngineConfig config;
    config.documentsDirectory = std::filesystem::temp_directory_path();
    Engine e(config);
    struct Owner {
        explicit Owner(int& r) : runs(&r) {}
        int* runs;
        Lifetime lifetime;
        void ask(Engine& engine) {
            engine.post(lifetime.guard([this] { ++*runs; }));
        }
    };
    int runs = 0;
    auto kept = std::make_unique<Owner>(runs);
    auto gone = std::make_unique<Owner>(runs);
    kept->ask(e);
    gone->ask(e);
    gone.reset();  // before the task's frame: reading its fields now would be a use after free
    e.advance(50);
    EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace vesk::engine
