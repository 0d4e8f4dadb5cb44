// The engine behaviours the game's rules lean on: moves complete after their final values, timers
// keep their beat, taps find the right view, scenes come and go cleanly, answers are deferred.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "engine/Base64.h"
#include "engine/Engine.h"
#include "support/TempDir.h"

namespace vesk::engine {
namespace {

// Drives an engine without a window by hand: a test sets up views, timers, tasks or scenes, turns
// the loop with frame, advance or runPaced, then checks what its callbacks recorded. Time is
// virtual and moves in frames of 1000/60 ms. A span that is no whole number of frames is rounded
// up, so advance(260) runs 16 frames and moves the clock 266.7 ms. Taps and system events take
// effect inside the call, while timers, moves and posted tasks wait for a frame. The file, log and
// Base64 tests at the end need no engine.
EngineConfig headless(const std::filesystem::path& docs = {}) {
    EngineConfig c;
    c.documentsDirectory = docs.empty() ? std::filesystem::temp_directory_path() : docs;
    return c;
}

TEST(Transitions, CompletionSeesFinalValuesAndRunsOnce) {
    Engine e(headless());
    Rect* r = e.stage().addRect(0, 0, 10, 10, {}, "r");
    int completions = 0;
    double seenX = -1, seenAlpha = -1;
    // The values are copied inside the callback because the order is what counts: a completion
    // that ran before the last step was written would see x short of 100.
    e.transitions().to(*r, Tween{.x = 100.0, .alpha = 0.25, .timeMs = 500, .onComplete = [&] {
                                     ++completions;
                                     seenX = r->x;
                                     seenAlpha = r->alpha;
                                 }});
    // 250 ms is exactly 15 frames, half of the move, so x should be near 50. The wide bounds leave
    // room for the easing curve.
    e.advance(250);
    EXPECT_GT(r->x, 40);
    EXPECT_LT(r->x, 60);
    EXPECT_EQ(completions, 0);
    // 16 more frames bring the clock to 516.7 ms, just past the 500 ms end. The later advance
    // shows that the finished move has left the list and cannot complete again.
    e.advance(260);
    EXPECT_EQ(completions, 1);
    EXPECT_DOUBLE_EQ(seenX, 100);
    EXPECT_DOUBLE_EQ(seenAlpha, 0.25);
    e.advance(1000);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(e.transitions().size(), 0u);
}

TEST(Transitions, CancelAndRemovalEndWithoutCompletion) {
    Engine e(headless());
    Rect* a = e.stage().addRect(0, 0, 10, 10, {}, "a");
    Rect* b = e.stage().addRect(0, 0, 10, 10, {}, "b");
    bool aDone = false, bDone = false;
    auto id = e.transitions().to(*a, Tween{.y = 50.0, .onComplete = [&] { aDone = true; }});
    e.transitions().to(*b, Tween{.y = 50.0, .onComplete = [&] { bDone = true; }});
    e.advance(100);
    e.transitions().cancel(id);
    // Removing the view must end its move too, or the next frame would write to a view that has
    // left the stage. The test itself does not touch b after this.
    b->removeSelf();
    e.advance(1000);
    EXPECT_FALSE(aDone);
    EXPECT_FALSE(bDone);
    // A cancelled move leaves the view where it had got to. It neither jumps to the end value nor
    // goes on.
    EXPECT_LT(a->y, 50);
}

TEST(Transitions, ChainedMoveStartsFromWhereTheFirstEnded) {
    Engine e(headless());
    Rect* r = e.stage().addRect(0, 0, 10, 10, {});
    bool done = false;
    e.transitions().to(
        *r, Tween{.x = 10.0, .timeMs = 80, .onComplete = [&] {
                      // This starts a move from inside another's completion, so the engine must
                      // accept a new entry while it is stepping the old ones.
                      e.transitions().to(
                          *r, Tween{.x = 0.0, .timeMs = 80, .onComplete = [&] { done = true; }});
                  }});
    // 90 ms becomes 6 frames, 100 ms. The first move ends on frame 5 at 83.3 ms, which leaves the
    // second about one frame to run, so x is still close to 10.
    e.advance(90);
    EXPECT_FALSE(done);
    EXPECT_GT(r->x, 5);
    e.advance(90);
    EXPECT_TRUE(done);
    EXPECT_DOUBLE_EQ(r->x, 0);
}

TEST(Timers, RepeatingTimerKeepsItsBeatAndCount) {
    Engine e(headless());
    std::vector<std::pair<int, double>> firings;
    // The callback gets the number of the firing, counted from 1, and a count of 3 ends the timer
    // by itself although the clock runs on to 1000 ms.
    e.timers().start(100, 3, [&](int n) { firings.emplace_back(n, e.now()); });
    e.advance(1000);
    ASSERT_EQ(firings.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(firings[i].first, i + 1);
        EXPECT_NEAR(firings[i].second, 100.0 * (i + 1), 1e-6);  // 6 frames each, exactly
    }
}

TEST(Timers, OneShotCancelAndCancelFromInside) {
    Engine e(headless());
    int once = 0, cancelled = 0, selfStopping = 0;
    e.timers().once(50, [&] { ++once; });
    auto dropped = e.timers().once(50, [&] { ++cancelled; });
    // Cancelled before any frame has run, so its callback must not be called even once.
    e.timers().cancel(dropped);
    TimerId self = 0;
    // A count of 0 repeats without end. The callback captures self by reference because the id is
    // known only once start has returned, which works as long as start itself never fires.
    self = e.timers().start(10, 0, [&](int n) {
        ++selfStopping;
        // A 10 ms period is shorter than a 16.7 ms frame, so more than one beat can fall due in
        // the same frame. Cancelling on the fourth must still stop the fifth.
        if (n == 4) e.timers().cancel(self);
    });
    e.advance(1000);
    EXPECT_EQ(once, 1);
    EXPECT_EQ(cancelled, 0);
    EXPECT_EQ(selfStopping, 4);
    EXPECT_FALSE(e.timers().running(self));
}

TEST(Timers, ThirtyOneOneSecondTicksTakeThirtyOneSeconds) {
    Engine e(headless());
    int ticks = 0;
    e.timers().start(1000, 0, [&](int) { ++ticks; });
    e.advance(30980);  // whole frames: the clock stands at 30983.3 ms
    EXPECT_EQ(ticks, 30);
    // Two more frames take the clock to 31016.7 ms, past the beat at 31000. A timer that restarted
    // its period from the frame in which it fired would drift and come late here.
    e.advance(20);
    EXPECT_EQ(ticks, 31);
}

TEST(Display, FindGivesTheFirstViewWithTheIdDepthFirst) {
    Engine e(headless());
    Group* g = e.stage().addGroup("g");
    // Both rectangles share an id. This one wins because its group was added to the stage first
    // and is searched to the bottom before the next sibling.
    Rect* inner = g->addRect(0, 0, 1, 1, {}, "x");
    e.stage().addRect(0, 0, 1, 1, {}, "x");
    EXPECT_EQ(e.stage().find("x"), inner);
    EXPECT_EQ(e.stage().find("nothing"), nullptr);
    // With the nested one gone, the search must fall through to the sibling. It is asked twice so
    // that the first answer cannot spoil the second.
    inner->removeSelf();
    EXPECT_NE(e.stage().find("x"), nullptr);
    EXPECT_NE(e.stage().find("x"), nullptr);
}

TEST(Display, ToFrontAndInsertKeepStacking) {
    Engine e(headless());
    Group& s = e.stage();
    Rect* bg = s.addRect(0, 0, 1, 1, {}, "background");
    Rect* a = s.addRect(0, 0, 1, 1, {}, "a");
    Rect* b = s.addRect(0, 0, 1, 1, {}, "b");
    // Stacking follows the child order, with the last child on top. The order is now background,
    // b, a.
    a->toFront();
    EXPECT_EQ(s.indexOf(*a), 2u);
    EXPECT_EQ(s.indexOf(*b), 1u);
    auto glyph = std::make_shared<Rect>();
    // Inserting at index 1 puts the glyph right above the background and shifts b to 2 and a to 3,
    // so a stays on top.
    s.insert(s.indexOf(*bg) + 1, glyph);
    EXPECT_EQ(s.indexOf(*glyph), 1u);
    EXPECT_EQ(s.children().back().get(), a);
}

struct TapFixture : ::testing::Test {
    Engine e{headless()};
    std::vector<std::string> taps;
    std::function<void(View&)> record() {
        return [this](View& v) { taps.push_back(v.id); };
    }
};

TEST_F(TapFixture, TopmostVisibleViewWithAHandlerTakesTheTap) {
    Rect* low = e.stage().addRect(50, 50, 100, 100, {}, "low");
    Rect* high = e.stage().addRect(50, 50, 100, 100, {}, "high");
    low->setTapHandler(record());
    high->setTapHandler(record());
    EXPECT_TRUE(e.tap(50, 50));
    high->alpha = 0;  // hidden views take no taps
    EXPECT_TRUE(e.tap(50, 50));
    low->alpha = 0;
    EXPECT_FALSE(e.tap(50, 50));
    EXPECT_FALSE(e.tap(500, 500));
    EXPECT_EQ(taps, (std::vector<std::string>{"high", "low"}));
}

TEST_F(TapFixture, ChildOfAGroupAndIconOverAButtonReachTheHandler) {
    Group* card = e.stage().addGroup("cardNo7");
    // Children are placed relative to their group, and x and y give a view's centre. The images at
    // 10,16 therefore have their middle at 110,116 on the stage, where the test taps.
    card->x = 100;
    card->y = 100;
    card->addImage("cardBackground.png", 10, 16, 20, 32, "cardBackground");
    View* back = card->addImage("cardBackside.png", 10, 16, 20, 32, "cardBackside");
    back->alpha = 0;  // face up: the background child still takes the tap for its group
    card->setTapHandler(record());
    Image* circle = e.stage().addImage("whiteCircle.png", 400, 400, 90, 90, "newGameBtn");
    // Faint is not hidden: an alpha of 0.1 still takes taps, while 0 does not.
    circle->alpha = 0.1;
    circle->setTapHandler(record());
    e.stage().addImage("starNewGame.png", 400, 400, 84, 84, "newGame");  // no handler
    EXPECT_TRUE(e.tap(110, 116));
    EXPECT_TRUE(e.tap(400, 400));
    EXPECT_TRUE(e.tapView("cardNo7"));
    // The icon has no handler, so a tap aimed at it by id goes on to the button underneath, just
    // as the tap at 400,400 does.
    EXPECT_TRUE(e.tapView("newGame"));
    EXPECT_EQ(taps, (std::vector<std::string>{"cardNo7", "newGameBtn", "cardNo7", "newGameBtn"}));
}

TEST_F(TapFixture, RotatedViewIsHitInsideItsTurnedBox) {
    Rect* bar = e.stage().addRect(100, 100, 100, 10, {}, "bar");
    // Unturned, the bar covers x 50 to 150 and y 95 to 105. Turned by 90 degrees it covers x 95 to
    // 105 and y 50 to 150, so 100,140 is now inside and 140,100 outside.
    bar->rotation = 90;
    bar->setTapHandler(record());
    EXPECT_TRUE(e.tap(100, 140));
    EXPECT_FALSE(e.tap(140, 100));
}

TEST(Loop, FramesOfNoTimeDoNotMoveTheHeadlessClock) {
    // Waiting for a server's answer runs frames of no time between the whole frames.
    Engine e(headless());
    e.frame();
    for (int i = 0; i < 50; ++i)
        e.frame(0);
    EXPECT_DOUBLE_EQ(e.now(), 1000.0 / 60.0);
    e.advance(100);
    EXPECT_NEAR(e.now(), 1000.0 / 60.0 + 100, 1e-9);
    // Frames of no time still count as frames: 1 whole one, 50 empty ones and 6 for the 100 ms
    // make 57.
    EXPECT_EQ(e.frames(), 57u);
}

TEST(Loop, PostedTasksRunOnALaterTurnInOrder) {
    Engine e(headless());
    std::vector<int> order;
    e.post([&] {
        order.push_back(1);
        // A task posted by a running task waits for the next frame. If it joined the current turn,
        // a task that keeps posting itself would never let the frame end.
        e.post([&] { order.push_back(3); });
    });
    e.post([&] { order.push_back(2); });
    EXPECT_TRUE(order.empty());
    e.frame();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    e.frame();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(Loop, TasksPostedFromOtherThreadsRunOnTheLoopsThreadInTheirOrder) {
    Engine e(headless());
    const auto loopThread = std::this_thread::get_id();
    std::vector<int> order;
    bool elsewhere = false;
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i)
            e.postFromAnyThread([&, i] {
                // The thread is only noted here and checked after the frame, together with the
                // order.
                elsewhere = elsewhere || std::this_thread::get_id() != loopThread;
                order.push_back(i);
            });
    });
    // Joining first guarantees that all 100 tasks are queued before they are counted, so the
    // result does not depend on thread timing.
    worker.join();
    EXPECT_TRUE(order.empty()) << "nothing runs until the loop turns";
    EXPECT_EQ(e.pendingTasks(), 100u);
    e.frame();
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_FALSE(elsewhere);
    EXPECT_EQ(e.pendingTasks(), 0u);
}

TEST(Loop, FramesOfNoTimeLeaveTheVirtualClockWhereItWas) {
    // Waiting for a server runs frames of no time between the 60 Hz frames.
    Engine e(headless());
    std::vector<double> ticks;
    e.timers().start(100, 3, [&](int) { ticks.push_back(e.now()); });
    for (int i = 0; i < 3; ++i) {
        e.frame();
        for (int k = 0; k < 50; ++k)
            e.frame(0);
    }
    EXPECT_DOUBLE_EQ(e.now(), 50.0);
    e.advance(250);
    EXPECT_DOUBLE_EQ(e.now(), 300.0);
    EXPECT_EQ(ticks, (std::vector<double>{100, 200, 300}));
}

TEST(Loop, APacedRunMovesTheClockByTheTimeAskedAtAnyScale) {
    for (double scale : {0.0, 40.0}) {
        EngineConfig c = headless();
        c.timeScale = scale;
        Engine e(c);
        int ticks = 0;
        e.timers().start(1000, 0, [&](int) { ++ticks; });
        // At scale 40 the 2000 ms of game time take about 50 ms of real time and hold two beats of
        // the timer. At scale 0 only 50 ms are asked for, too few for one beat.
        e.runPaced(scale > 0 ? 2000 : 50);
        EXPECT_DOUBLE_EQ(e.now(), scale > 0 ? 2000 : 50) << scale;
        EXPECT_EQ(ticks, scale > 0 ? 2 : 0) << scale;
        e.quit();
        e.runPaced(-1);  // a quit loop returns at once
    }
}

TEST(Loop, AFastPacedClockStillMovesInFramesOfGameTime) {
    // At 500 times real time a one-second timer must still fire once per game second and a
    // half-second move must take its thirty frames, not jump to its end in one.
    EngineConfig c = headless();
    c.timeScale = 500;
    Engine e(c);
    std::vector<double> ticks;
    e.timers().start(1000, 0, [&](int) { ticks.push_back(e.now()); });
    std::uint64_t before = e.frames();
    // 20000 ms of game time at 500 times real speed last about 40 ms for the person waiting.
    e.runPaced(20000);
    EXPECT_DOUBLE_EQ(e.now(), 20000);
    ASSERT_EQ(ticks.size(), 20u);
    for (std::size_t i = 0; i < ticks.size(); ++i)
        EXPECT_NEAR(ticks[i], 1000.0 * static_cast<double>(i + 1), Engine::kFrameMs) << i;
    // 20000 ms make 1200 frames of 1000/60 ms, and the bound allows ten fewer. Each tick may be
    // seen up to one frame late, hence the tolerance above.
    EXPECT_GE(e.frames() - before, 1190u);
}

TEST(Loop, ASystemEventListenerCanLeave) {
    Engine e(headless());
    std::vector<std::string> heard;
    std::uint64_t first = 0;
    first = e.subscribeSystemEvents([&](SystemEvent) {
        heard.push_back("first");
        // The listener removes itself while the event is still being handed round. The second
        // listener must still hear this same event, and the first must miss the next one.
        e.unsubscribeSystemEvents(first);
    });
    e.subscribeSystemEvents([&](SystemEvent) { heard.push_back("second"); });
    e.emitSystemEvent(SystemEvent::ApplicationSuspend);
    e.emitSystemEvent(SystemEvent::ApplicationResume);
    EXPECT_EQ(heard, (std::vector<std::string>{"first", "second", "second"}));
}

// A scene that records its life and starts a timer that must not outlive it.
struct Probe final : Scene {
    // Only a reference, so the list must outlive every scene that writes to it, including the exit
    // and destroy calls made while the engine is torn down.
    std::vector<std::string>& events;
    std::string name;
    Probe(std::vector<std::string>& ev, std::string n) : events(ev), name(std::move(n)) {}
    void create(SceneContext&, const SceneParams&) override { events.push_back(name + ":create"); }
    void enter(SceneContext& ctx, const SceneParams& params) override {
        events.push_back(name + ":enter:" + params.value("p", ""));
        Rect* r = ctx.view().addRect(10, 10, 20, 20, {}, name + "View");
        r->setTapHandler([this](View&) { events.push_back(name + ":tap"); });
        // Started through the context rather than the engine's own timers, so it ends with the
        // scene. The callback holds this and would otherwise run on a destroyed scene.
        ctx.startTimer(100, 0, [this](int) { events.push_back(name + ":tick"); });
    }
    void exit(SceneContext&) override { events.push_back(name + ":exit"); }
    void destroy(SceneContext&) override { events.push_back(name + ":destroy"); }
};

TEST(Scenes, FirstSceneHasNoFadeLaterOnesFadeAndLeaveNothingBehind) {
    std::vector<std::string> ev;  // outlives the engine, which leaves its scene when it goes
    Engine e(headless());
    e.scenes().registerScene("a", [&] { return std::make_unique<Probe>(ev, "a"); });
    e.scenes().registerScene("b", [&] { return std::make_unique<Probe>(ev, "b"); });
    ASSERT_TRUE(e.scenes().gotoScene("a", {{"p", "1"}}, 0));
    EXPECT_EQ(e.scenes().current(), "a");
    EXPECT_NE(e.stage().find("aView"), nullptr);
    EXPECT_EQ(e.stage().find("aView")->effectiveAlpha(), 1);

    // An unknown name is refused before anything changes: the call returns false, the log names it
    // and the current scene stays.
    EXPECT_FALSE(e.scenes().gotoScene("nowhere"));
    EXPECT_TRUE(e.log().contains("nowhere"));
    EXPECT_EQ(e.scenes().current(), "a");

    ev.clear();
    ASSERT_TRUE(e.scenes().gotoScene("b", {{"p", "2"}}, 500));
    EXPECT_FALSE(e.tapView("aView"));  // taps are ignored while the fade runs
    // The scenes change places halfway through the 500 ms fade. At 266.7 ms the old views are gone
    // and the new scene has only begun to appear.
    e.advance(260);
    EXPECT_EQ(e.scenes().current(), "b");
    EXPECT_EQ(e.stage().find("aView"), nullptr);
    EXPECT_LT(e.stage().find("bView")->effectiveAlpha(), 1);
    e.advance(260);
    EXPECT_DOUBLE_EQ(e.stage().find("bView")->effectiveAlpha(), 1);
    EXPECT_TRUE(e.tapView("bView"));
    // Scene a ticks at 100 and 200 ms and leaves near 250. Scene b starts its own timer then, so
    // it ticks near 350 and 450, and the clock stops at 533.3 before a third tick.
    std::vector<std::string> expected = {"a:tick",    "a:tick", "a:exit", "a:destroy", "b:create",
                                         "b:enter:2", "b:tick", "b:tick", "b:tap"};
    EXPECT_EQ(ev, expected);
    ev.clear();
    e.advance(1000);
    for (const auto& x : ev)
        EXPECT_NE(x, "a:tick");  // the old scene's timer went with it
}

TEST(Files, WritesWholeFilesAndRefusesNamesThatLeaveTheDirectory) {
    vesk::testing::TempDir dir;
    DocumentFiles files(dir.path() / "docs");
    EXPECT_TRUE(files.write("gameSettings.json", "{\"a\":1}"));
    EXPECT_EQ(files.read("gameSettings.json").value_or(""), "{\"a\":1}");
    // The second text is shorter than the first, so reading back exactly {} shows that the file
    // was replaced and not just overwritten from the start.
    EXPECT_TRUE(files.write("gameSettings.json", "{}"));
    EXPECT_EQ(files.read("gameSettings.json").value_or(""), "{}");
    std::size_t count = 0;
    for (auto& entry : std::filesystem::directory_iterator(dir.path() / "docs")) {
        (void)entry;
        ++count;
    }
    EXPECT_EQ(count, 1u);  // no temporary file left behind
    // The same names are refused for reading and writing. The rule is stricter than staying inside
    // the directory, since a plain space is refused as well.
    for (const char* bad : {"../x", "a/b", "..", "", "/etc/passwd", "x y"}) {
        EXPECT_FALSE(files.write(bad, "x")) << bad;
        EXPECT_FALSE(files.read(bad).has_value()) << bad;
    }
    auto aside = files.keepAside("gameSettings.json");
    ASSERT_TRUE(aside.has_value());
    EXPECT_FALSE(files.exists("gameSettings.json"));
    EXPECT_EQ(files.read(*aside).value_or(""), "{}");
    // The original is gone by now, so a second call must not hand out the name of the file already
    // kept.
    EXPECT_NE(files.keepAside("gameSettings.json"), aside);
}

TEST(Files, BoundedReadsNeverTakeMoreThanTheBoundAndNeverBlock) {
    vesk::testing::TempDir dir;
    DocumentFiles files(dir.path());
    std::ofstream(dir / "small") << "abc";
    std::ofstream(dir / "exact") << "abcdefgh";
    std::ofstream(dir / "large") << "abcdefghi";
    std::filesystem::create_directory(dir / "folder");
    // Opening a pipe for reading normally waits until someone opens it for writing, and nobody
    // does here. A reader that did not check the file's kind without blocking would hang the test.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    using S = BoundedRead::Status;
    struct Case {
        const char* name;
        S status;
        const char* text;
    };
    for (const Case& c : {Case{"small", S::read, "abc"}, Case{"exact", S::read, "abcdefgh"},
                          Case{"large", S::tooLarge, "abcdefgh"}, Case{"none", S::missing, ""},
                          Case{"folder", S::notAFile, ""}, Case{"pipe", S::notAFile, ""},
                          Case{"../small", S::missing, ""}}) {
        // With a bound of 8, a file of exactly 8 bytes is read whole. One of 9 is reported as too
        // large but still gives its first 8 bytes.
        BoundedRead r = files.readAtMost(c.name, 8);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.text, c.text) << c.name;
    }
    // A kept file gets its name back only while nothing else has taken the name.
    auto aside = files.keepAside("small");
    ASSERT_TRUE(aside);
    std::ofstream(dir / "small") << "new";
    // The refusal must leave the kept file untouched, because the same name is put back
    // successfully once the newer file is removed.
    EXPECT_FALSE(files.putBack(*aside, "small"));
    std::filesystem::remove(dir / "small");
    EXPECT_TRUE(files.putBack(*aside, "small"));
    EXPECT_EQ(files.read("small").value_or(""), "abc");
}

TEST(Log, SecretsAreMaskedInEveryLine) {
    Log log;
    std::string key(64, 'a');
    log.addSecret(key);
    log.info("Authorization with " + key + " failed");
    EXPECT_FALSE(log.contains(key));
    // Only the secret itself is replaced, so the rest of the line stays readable.
    EXPECT_TRUE(log.contains("with *** failed"));
}

TEST(Base64, RoundTripsAndRefusesGarbage) {
    // Lengths 0 to 6 cover each padding case twice or more. The last sample needs its explicit
    // length, because a plain C string would end at the zero byte.
    const std::vector<std::string> samples = {"",     "f",     "fo",     "foo",
                                              "foob", "fooba", "foobar", std::string("\0\xff", 2)};
    for (const std::string& s : samples) {
        // The fallback "?" is not among the samples, so a failed decode cannot pass for the empty
        // string.
        EXPECT_EQ(base64Decode(base64Encode(s)).value_or("?"), s);
    }
    EXPECT_EQ(base64Encode("foobar"), "Zm9vYmFy");
    EXPECT_EQ(base64Encode("user:pass"), "dXNlcjpwYXNz");
    EXPECT_FALSE(base64Decode("not base64!").has_value());
}

}  // namespace
}  // namespace vesk::engine
