// The window backend on SDL's dummy video driver: letterboxing, taps from the mouse and from
// fingers, the application's life cycle, screenshots of the content size.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "SdlTestSupport.h"
#include "engine/Engine.h"
#include "engine/sdl/Letterbox.h"
#include "engine/sdl/SdlVideo.h"

namespace vesk::engine {
namespace {

using sdl::fitContent;
using sdl::Letterbox;

// Checks the window backend from the letterbox arithmetic, whose table rows are declared here, up
// to whole engine runs with a window, all on SDL's dummy drivers. The WindowTest fixture pairs a
// headless engine with a window of its own. Its helpers put made-up events on SDL's queue, and
// they take effect when poll hands them to the engine, whose handlers write into vectors that the
// tests compare. A test resizes before it pushes events, since resize empties the queue. The last
// tests do without the fixture and cover the video factories, a few frames with sound on, and the
// remembered window place.
struct FitCase {
    double windowW, windowH;
    double scale, offsetX, offsetY;
};

class LetterboxMaths : public ::testing::TestWithParam<FitCase> {};

TEST_P(LetterboxMaths, ContentIsScaledToFitAndCentred) {
    const FitCase c = GetParam();
    // The scale is the smaller of the two ratios of window to content, and each offset is half of
    // what is left over on its axis.
    Letterbox box = fitContent(c.windowW, c.windowH, 1280, 720);
    EXPECT_DOUBLE_EQ(box.scale, c.scale);
    EXPECT_DOUBLE_EQ(box.offsetX, c.offsetX);
    EXPECT_DOUBLE_EQ(box.offsetY, c.offsetY);
    // The content's corners land on the window's content area and back.
    EXPECT_DOUBLE_EQ(box.toContentX(c.offsetX), 0);
    EXPECT_DOUBLE_EQ(box.toContentY(c.offsetY), 0);
    // The far corner checks the scale as well as the offset; the near corner alone would pass with
    // any scale.
    EXPECT_DOUBLE_EQ(box.toContentX(c.offsetX + 1280 * c.scale), 1280);
    EXPECT_DOUBLE_EQ(box.toContentY(c.offsetY + 720 * c.scale), 720);
}

// For 640 by 720 the ratios are 0.5 and 1, so the scale is 0.5; the content is 360 high and leaves
// 360, 180 on each side. For 1024 by 768 the scale is 0.8, the height 576 and the bars 96 each.
INSTANTIATE_TEST_SUITE_P(Table, LetterboxMaths,
                         ::testing::Values(FitCase{1280, 720, 1, 0, 0},       // same size
                                           FitCase{2560, 1440, 2, 0, 0},      // same shape
                                           FitCase{640, 360, 0.5, 0, 0},      // smaller
                                           FitCase{2560, 720, 1, 640, 0},     // bars left, right
                                           FitCase{1280, 1440, 1, 0, 360},    // bars top, bottom
                                           FitCase{640, 720, 0.5, 0, 180},    // narrow and small
                                           FitCase{1024, 768, 0.8, 0, 96}));  // a 4:3 screen

TEST(LetterboxMathsEdges, WindowWithoutAreaLeavesContentAsItIs) {
    // A scale of 0 could not be turned back into content points, so such a window gets scale 1 and
    // no offset.
    for (auto [w, h] : {std::pair{0.0, 720.0}, {1280.0, 0.0}, {-5.0, -5.0}}) {
        Letterbox box = fitContent(w, h, 1280, 720);
        EXPECT_EQ(box.scale, 1);
        EXPECT_EQ(box.offsetX, 0);
        EXPECT_EQ(box.offsetY, 0);
    }
}

TEST(LetterboxMathsEdges, BarsAreOutsideTheContent) {
    Letterbox box = fitContent(2560, 720, 1280, 720);
    // The bars are 640 wide, so window x 100 is content x -540 and 2500 is 1860, both outside
    // 0..1280, while 1280 is the middle at 640.
    EXPECT_FALSE(box.insideContent(box.toContentX(100), box.toContentY(360)));
    EXPECT_FALSE(box.insideContent(box.toContentX(2500), box.toContentY(360)));
    EXPECT_TRUE(box.insideContent(box.toContentX(1280), box.toContentY(360)));
}

// ---- the window -------------------------------------------------------------------------------

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sdltest::useDummyDrivers();
        EngineConfig config;
        config.headless = true;  // the engine's own loop makes no window; this test does
        config.documentsDirectory = docs.path();
        engine = std::make_unique<Engine>(config);
        config.windowTitle = "Vesk Rummy test";
        // The window logs to the engine's log, so the engine is made first and has to outlive it.
        video = std::make_unique<sdl::WindowVideo>(config, engine->log());
        // The message is the last log line, if there is one; back() on an empty list would be
        // undefined.
        ASSERT_TRUE(video->ok()) << (engine->log().lines().empty() ? ""
                                                                   : engine->log().lines().back());
        engine->subscribeSystemEvents([this](SystemEvent e) { events.push_back(e); });
        // Opening a window puts events of its own on the queue. They are thrown away so that a
        // test sees the results of its own events only.
        drain();
    }

    // The window goes before the engine because it refers to the engine's log.
    void TearDown() override {
        video.reset();
        engine.reset();
    }

    void drain() {
        // Pumping first brings waiting system events into the queue; a flush alone would leave
        // them to turn up in a later poll.
        SDL_PumpEvents();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }

    void resize(int w, int h) {
        SDL_SetWindowSize(video->window(), w, h);
        int gotW = 0;
        int gotH = 0;
        // The size is read back because a driver may grant another one than asked for, and the
        // window points in the tests depend on it.
        SDL_GetWindowSize(video->window(), &gotW, &gotH);
        ASSERT_EQ(gotW, w);
        ASSERT_EQ(gotH, h);
        // This drops the events of the resize, and with them anything a test pushed earlier.
        drain();
    }

    // A small tap target centred at a content point; its taps are counted by name.
    void target(const std::string& name, double x, double y) {
        // The target reaches only 4 content units from its centre, so a tap mapped to a slightly
        // wrong place misses it.
        Rect* r = engine->stage().addRect(x, y, 8, 8, Color{255, 0, 0, 255}, name);
        // The name is captured by value, as the handler is called long after the argument is gone.
        r->setTapHandler([this, name](View&) { tapped.push_back(name); });
    }

    // SDL_PushEvent copies the event and returns 1 when it was queued. 0 means that a filter
    // dropped it and a negative value is an error, so only 1 passes.
    void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }

    // The last argument names the mouse device. SDL_TOUCH_MOUSEID there marks a click that SDL
    // made out of a touch.
    void mouse(Uint32 type, int wx, int wy, Uint8 button = SDL_BUTTON_LEFT, Uint32 which = 0) {
        SDL_Event e{};
        e.type = type;
        e.button.windowID = video->windowId();
        e.button.which = which;
        e.button.button = button;
        e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.button.clicks = 1;
        e.button.x = wx;
        e.button.y = wy;
        push(e);
    }
    void click(int wx, int wy) {
        mouse(SDL_MOUSEBUTTONDOWN, wx, wy);
        mouse(SDL_MOUSEBUTTONUP, wx, wy);
    }

    // A finger at a window point, given as fractions of the window, as a touch screen sends it.
    void finger(Uint32 type, SDL_FingerID id, double wx, double wy, SDL_TouchID device = 3) {
        int w = 0;
        int h = 0;
        SDL_GetWindowSize(video->window(), &w, &h);
        SDL_Event e{};
        e.type = type;
        e.tfinger.touchId = device;
        e.tfinger.fingerId = id;
        // SDL gives finger places as fractions from 0 to 1: window x 400 in a width of 1280 is
        // 0.3125.
        e.tfinger.x = static_cast<float>(wx / w);
        e.tfinger.y = static_cast<float>(wy / h);
        e.tfinger.pressure = 1;
        e.tfinger.windowID = video->windowId();
        push(e);
    }

    void simple(Uint32 type) {
        SDL_Event e{};
        e.type = type;
        push(e);
    }
    void windowEvent(Uint8 what) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = video->windowId();
        e.window.event = what;
        push(e);
    }

    // The pushed events wait until this call, so one poll can carry a whole gesture or several, in
    // the order they were pushed.
    void poll() { video->pollEvents(*engine); }

    // The folder is declared first and so removed last, after the engine that has it as its
    // documents directory.
    sdltest::ScratchDir docs;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<sdl::WindowVideo> video;
    std::vector<std::string> tapped;
    std::vector<SystemEvent> events;
};

TEST_F(WindowTest, OpensWithTheTitleAndTheContentsShapeAndIsResizable) {
    EXPECT_STREQ(SDL_GetWindowTitle(video->window()), "Vesk Rummy test");
    EXPECT_NE(SDL_GetWindowFlags(video->window()) & SDL_WINDOW_RESIZABLE, 0u);
    int w = 0;
    int h = 0;
    SDL_GetWindowSize(video->window(), &w, &h);
    // The shape is checked and not the size, which may differ with the display.
    EXPECT_NEAR(static_cast<double>(w) / h, 1280.0 / 720.0, 0.01);
    int lw = 0;
    int lh = 0;
    // With a logical size set, SDL's renderer scales content coordinates to the window and centres
    // them.
    SDL_RenderGetLogicalSize(SDL_GetRenderer(video->window()), &lw, &lh);
    EXPECT_EQ(lw, 1280);
    EXPECT_EQ(lh, 720);
}

struct WindowShape {
    int w, h;
};

class WindowTaps : public WindowTest, public ::testing::WithParamInterface<WindowShape> {};

TEST_P(WindowTaps, ClicksAndTouchesReachTheContentPointUnderThem) {
    resize(GetParam().w, GetParam().h);
    const std::vector<std::pair<double, double>> points = {
        {640, 360}, {20, 20}, {1260, 700}, {300, 650}};
    for (std::size_t i = 0; i < points.size(); ++i)
        target("t" + std::to_string(i), points[i].first, points[i].second);

    // Read after the resize, since the scale and the offsets follow the window's present size.
    Letterbox box = video->letterbox();
    for (std::size_t i = 0; i < points.size(); ++i) {
        // This is the way from content to window, the reverse of what the backend does with an
        // event. At 800 by 900 the scale is 0.625 and the top bar 225, so content (20, 20) is
        // window (12.5, 237.5).
        double wx = box.offsetX + points[i].first * box.scale;
        double wy = box.offsetY + points[i].second * box.scale;
        tapped.clear();
        // Cutting to whole pixels moves the point a little: (12, 237) maps back to 19.2 on both
        // axes, well within the target.
        click(static_cast<int>(wx), static_cast<int>(wy));
        poll();
        EXPECT_EQ(tapped, std::vector<std::string>{"t" + std::to_string(i)}) << "mouse " << i;

        tapped.clear();
        finger(SDL_FINGERDOWN, 11, wx, wy);
        finger(SDL_FINGERUP, 11, wx, wy);
        poll();
        EXPECT_EQ(tapped, std::vector<std::string>{"t" + std::to_string(i)}) << "finger " << i;
    }
}

// Same size, half size, bars at the sides, and two shapes with bars above and below.
INSTANTIATE_TEST_SUITE_P(Shapes, WindowTaps,
                         ::testing::Values(WindowShape{1280, 720}, WindowShape{640, 360},
                                           WindowShape{2560, 720}, WindowShape{800, 900},
                                           WindowShape{1000, 1000}));

TEST_F(WindowTest, APressOnlyTapsWhenLetGoWhereItWentDown) {
    // At the content's own size the scale is 1 with no bars, so window points and content points
    // are the same.
    resize(1280, 720);
    target("card", 400, 300);
    mouse(SDL_MOUSEBUTTONDOWN, 400, 300);
    mouse(SDL_MOUSEBUTTONUP, 400 + 200, 300);  // dragged off
    finger(SDL_FINGERDOWN, 1, 400, 300);
    finger(SDL_FINGERUP, 1, 400, 300 + 100);
    poll();
    // Both gestures start on the target and end far from it, one by mouse and one by finger.
    EXPECT_TRUE(tapped.empty());

    mouse(SDL_MOUSEBUTTONDOWN, 400, 300);
    mouse(SDL_MOUSEBUTTONUP, 403, 302);  // a shaky hand still taps
    poll();
    EXPECT_EQ(tapped.size(), 1u);
}

TEST_F(WindowTest, OneTouchIsOneTapAndOtherButtonsDoNotTap) {
    resize(1280, 720);
    target("card", 400, 300);
    // SDL also sends a touch as a mouse click, and a click as a touch; each is taken once.
    finger(SDL_FINGERDOWN, 2, 400, 300);
    mouse(SDL_MOUSEBUTTONDOWN, 400, 300, SDL_BUTTON_LEFT, SDL_TOUCH_MOUSEID);
    finger(SDL_FINGERUP, 2, 400, 300);
    mouse(SDL_MOUSEBUTTONUP, 400, 300, SDL_BUTTON_LEFT, SDL_TOUCH_MOUSEID);
    mouse(SDL_MOUSEBUTTONDOWN, 400, 300);
    finger(SDL_FINGERDOWN, 0, 400, 300, SDL_MOUSE_TOUCHID);
    mouse(SDL_MOUSEBUTTONUP, 400, 300);
    finger(SDL_FINGERUP, 0, 400, 300, SDL_MOUSE_TOUCHID);
    poll();
    // Eight events make two real gestures. A count of 4 would mean that the echoes were taken too.
    EXPECT_EQ(tapped.size(), 2u);

    tapped.clear();
    mouse(SDL_MOUSEBUTTONDOWN, 400, 300, SDL_BUTTON_RIGHT);
    mouse(SDL_MOUSEBUTTONUP, 400, 300, SDL_BUTTON_RIGHT);
    mouse(SDL_MOUSEBUTTONUP, 400, 300);  // a release with no press before it
    // This finger id was not pressed before, so its release has nothing to complete.
    finger(SDL_FINGERUP, 9, 400, 300);
    poll();
    EXPECT_TRUE(tapped.empty());
}

TEST_F(WindowTest, TwoFingersTapApart) {
    resize(1280, 720);
    target("left", 200, 300);
    target("right", 1000, 300);
    // The presses overlap and are released in the opposite order, so each finger's press has to be
    // kept under its own id. With one shared press point the second finger would overwrite the
    // first.
    finger(SDL_FINGERDOWN, 1, 200, 300);
    finger(SDL_FINGERDOWN, 2, 1000, 300);
    finger(SDL_FINGERUP, 2, 1000, 300);
    finger(SDL_FINGERUP, 1, 200, 300);
    poll();
    // The taps come in the order of the releases, not of the presses.
    EXPECT_EQ(tapped, (std::vector<std::string>{"right", "left"}));
}

TEST_F(WindowTest, TheBlackBarsTakeNoTaps) {
    resize(2560, 720);  // the content lies between x 640 and 1920
    // A view that reaches beyond the content's left edge, where the bar lies.
    Rect* wide = engine->stage().addRect(0, 360, 1000, 720, Color{}, "wide");
    wide->setTapHandler([this](View&) { tapped.push_back("wide"); });
    click(100, 360);
    finger(SDL_FINGERDOWN, 4, 100, 360);
    finger(SDL_FINGERUP, 4, 100, 360);
    poll();
    EXPECT_TRUE(tapped.empty());
    // Window x 700 less the bar of 640 is content x 60, inside both the content and the view.
    click(700, 360);
    poll();
    EXPECT_EQ(tapped, std::vector<std::string>{"wide"});
}

TEST_F(WindowTest, ClosingTheWindowEndsTheLoop) {
    simple(SDL_QUIT);
    poll();
    // Polling only marks the engine as quitting; that mark is what is checked here, without
    // running a loop.
    EXPECT_TRUE(engine->quitting());
}

// A repeat other than 0 marks a key event that comes from holding the key down.
void keyEvent(Uint32 windowId, SDL_Keycode sym, Uint16 mod = KMOD_NONE, Uint8 repeat = 0) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = windowId;
    e.key.state = SDL_PRESSED;
    e.key.repeat = repeat;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}

// Keys reach the scene by name; held keys repeat only as arrows.
struct KeyRecorder final : Scene {
    // A reference, because the engine's scenes own the recorder while the test has to read the
    // list afterwards.
    std::vector<std::string>& heard;
    explicit KeyRecorder(std::vector<std::string>& h) : heard(h) {}
    void enter(SceneContext&, const SceneParams&) override {}
    void exit(SceneContext&) override {}
    bool key(SceneContext&, const KeyPress& p) override {
        // Ctrl comes before shift in the recorded name. One part has to be a std::string, as two
        // string literals cannot be joined with a plus.
        heard.push_back((p.ctrl ? "ctrl+" : "") + std::string(p.shift ? "shift+" : "") + p.key);
        return true;
    }
};

TEST_F(WindowTest, KeysReachTheSceneByNameAndCtrlQQuits) {
    std::vector<std::string> heard;
    // The scene is made through a factory, so the recorder is handed the test's list at that
    // moment.
    engine->scenes().registerScene("keys", [&] { return std::make_unique<KeyRecorder>(heard); });
    ASSERT_TRUE(engine->scenes().gotoScene("keys", {}, 0));
    const Uint32 id = video->windowId();
    // The keypad's Enter and 7 arrive under the same names as the main keys. F1 has no entry in
    // the expected list: twelve presses here give eleven names.
    for (SDL_Keycode k : {SDLK_LEFT, SDLK_RIGHT, SDLK_UP, SDLK_DOWN, SDLK_RETURN, SDLK_KP_ENTER,
                          SDLK_SPACE, SDLK_ESCAPE, SDLK_s, SDLK_0, SDLK_KP_7, SDLK_F1})
        keyEvent(id, k);
    keyEvent(id, SDLK_d, KMOD_LSHIFT);
    keyEvent(id, SDLK_RIGHT, KMOD_NONE, 1);   // held: repeats
    keyEvent(id, SDLK_RETURN, KMOD_NONE, 1);  // held: once is enough
    keyEvent(id + 1, SDLK_k);                 // another window's
    poll();
    // Comparing the whole list also catches keys that should not arrive: the repeated Return and
    // the key of the other window.
    EXPECT_EQ(heard,
              (std::vector<std::string>{"left", "right", "up", "down", "return", "return", "space",
                                        "escape", "s", "0", "7", "shift+d", "right"}));
    EXPECT_FALSE(engine->quitting());
    // Sent only after the check above, so the quitting can be put down to this key and not to one
    // of the earlier ones.
    keyEvent(id, SDLK_q, KMOD_LCTRL);
    poll();
    EXPECT_TRUE(engine->quitting());
}

// What the keys type reaches the scene as text, beside the keys; Backspace repeats when held.
struct TypingRecorder final : Scene {
    // Keys and text go into one list with different prefixes, so the test sees their order as well
    // as which way each came.
    std::vector<std::string>& heard;
    explicit TypingRecorder(std::vector<std::string>& h) : heard(h) {}
    void enter(SceneContext&, const SceneParams&) override {}
    void exit(SceneContext&) override {}
    bool key(SceneContext&, const KeyPress& p) override {
        heard.push_back("key " + p.key);
        return true;
    }
    bool text(SceneContext&, const std::string& typed) override {
        heard.push_back("text " + typed);
        return true;
    }
};

TEST_F(WindowTest, TypedTextReachesTheSceneAndBackspaceRepeats) {
    std::vector<std::string> heard;
    engine->scenes().registerScene("typing",
                                   [&] { return std::make_unique<TypingRecorder>(heard); });
    ASSERT_TRUE(engine->scenes().gotoScene("typing", {}, 0));
    const Uint32 id = video->windowId();
    auto typed = [&](Uint32 window, const char* text) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        e.text.windowID = window;
        // The event holds the text in a fixed array; SDL_strlcpy cuts to its size and ends it with
        // a zero byte.
        SDL_strlcpy(e.text.text, text, sizeof(e.text.text));
        ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    };
    // The last letter takes two bytes in UTF-8, and both have to come through unchanged.
    typed(id, "Zo\xc3\xab");
    typed(id + 1, "x");  // another window's
    keyEvent(id, SDLK_BACKSPACE);
    // A held Backspace is heard again, unlike a held Return in the test above.
    keyEvent(id, SDLK_BACKSPACE, KMOD_NONE, 1);
    poll();
    EXPECT_EQ(heard,
              (std::vector<std::string>{"text Zo\xc3\xab", "key backspace", "key backspace"}));
    EXPECT_FALSE(engine->text(""));  // nothing typed is nothing to hand on
}

TEST_F(WindowTest, TheMouseDragsHoversAndClicksThroughToAnUnfocusedWindow) {
    resize(1280, 720);
    target("card", 400, 300);
    std::vector<std::string> drag;
    View* card = engine->stage().find("card");
    // The handlers write into the test's local list by reference. That works because they run
    // inside poll, while the list still exists.
    card->setDragHandler(DragHandler{
        .begin = [&](View&, double, double) { return true; },
        .move = [&](double x, double) { drag.push_back("move " + std::to_string(int(x))); },
        .drop = [&](double x, double) { drag.push_back("drop " + std::to_string(int(x))); }});
    card->setHoverHandler([&](View&, bool in) { drag.push_back(in ? "in" : "out"); });
    SDL_Event m{};
    m.type = SDL_MOUSEMOTION;
    m.motion.windowID = video->windowId();
    m.motion.x = 400;
    m.motion.y = 300;
    push(m);
    mouse(SDL_MOUSEBUTTONDOWN, 400, 300);
    // The same event is sent again with only x changed, 100 to the right of the press and far off
    // the 8 wide card.
    m.motion.x = 500;
    push(m);
    mouse(SDL_MOUSEBUTTONUP, 520, 300);
    // The release was pushed before this event, yet "out" is expected ahead of "drop 520", so it
    // comes from the move off the card. Leaving the window afterwards adds no second "out".
    windowEvent(SDL_WINDOWEVENT_LEAVE);
    poll();
    EXPECT_EQ(drag, (std::vector<std::string>{"in", "move 500", "out", "drop 520"}));
    // A press that became a drag does not count as a tap as well.
    EXPECT_TRUE(tapped.empty());
    // The click that brings the window forward is a click in the game too.
    EXPECT_STREQ(SDL_GetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH), "1");
}

struct LifeCase {
    std::vector<int> sdlEvents;  // SDL event types; negative: a window event of that kind
    std::vector<SystemEvent> expected;
};

class WindowLifeCycle : public WindowTest, public ::testing::WithParamInterface<LifeCase> {};

TEST_P(WindowLifeCycle, BecomesTheGamesSystemEvents) {
    for (int e : GetParam().sdlEvents) {
        // The sign tells the two kinds of number apart, and negating it again gives back the
        // window event's kind.
        if (e < 0) {
            windowEvent(static_cast<Uint8>(-e));
        } else {
            simple(static_cast<Uint32>(e));
        }
    }
    poll();
    // The whole list is compared, so a second suspend or resume fails the test just as a missing
    // one does.
    EXPECT_EQ(events, GetParam().expected);
}

constexpr int kMinimised = -SDL_WINDOWEVENT_MINIMIZED;
constexpr int kRestored = -SDL_WINDOWEVENT_RESTORED;

// In the third row four SDL events give two system events: the minimising finds the game already
// suspended, and of the two events that bring it back only one counts as a resume.
INSTANTIATE_TEST_SUITE_P(
    Table, WindowLifeCycle,
    ::testing::Values(
        LifeCase{{SDL_APP_WILLENTERBACKGROUND, SDL_APP_DIDENTERFOREGROUND},
                 {SystemEvent::ApplicationSuspend, SystemEvent::ApplicationResume}},
        LifeCase{{kMinimised, kRestored},
                 {SystemEvent::ApplicationSuspend, SystemEvent::ApplicationResume}},
        // A phone reports going to the background and minimises the window too: one suspend.
        LifeCase{{SDL_APP_WILLENTERBACKGROUND, kMinimised, kRestored, SDL_APP_DIDENTERFOREGROUND},
                 {SystemEvent::ApplicationSuspend, SystemEvent::ApplicationResume}},
        // Restoring a window that was only maximised is no resume.
        LifeCase{{kRestored}, {}},
        LifeCase{{SDL_APP_TERMINATING}, {SystemEvent::ApplicationExit}}));

TEST_F(WindowTest, ScreenshotHasTheContentSizeWhateverTheWindow) {
    resize(640, 360);
    // Centred on (640, 360) at 1280 by 720, this rect fills the content exactly, so the far pixel
    // below is blue only if the picture has the full content size.
    engine->stage().addRect(640, 360, 1280, 720, Color{0, 0, 255, 255});
    engine->stage().addRect(100, 100, 20, 20, Color{255, 0, 0, 255});
    // The window shows the stage at half size first, so the screenshot is taken after a draw at
    // another scale.
    video->present(engine->stage());
    auto file = docs / "shot.png";
    ASSERT_TRUE(video->screenshot(engine->stage(), file.string()));
    SDL_Surface* loaded = IMG_Load(file.string().c_str());
    ASSERT_NE(loaded, nullptr);
    SDL_Surface* shot = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(loaded);
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(shot->w, 1280);
    EXPECT_EQ(shot->h, 720);
    auto px = [&](int x, int y) {
        return reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(shot->pixels) +
                                                y * shot->pitch)[x];
    };
    // Read in content coordinates; in the window of half the size this point lies at (50, 50).
    EXPECT_EQ(px(100, 100), 0xffff0000u);
    EXPECT_EQ(px(1000, 600), 0xff0000ffu);
    SDL_FreeSurface(shot);
}

TEST_F(WindowTest, PresentDrawsTheContentBetweenBlackBars) {
    resize(2560, 720);
    engine->stage().addRect(640, 360, 1280, 720, Color{0, 0, 255, 255});
    video->present(engine->stage());
    SDL_Surface* screen = SDL_GetWindowSurface(video->window());
    ASSERT_NE(screen, nullptr);
    // The pixel positions below hold only for this width, with bars of 640 on either side of the
    // content.
    ASSERT_EQ(screen->w, 2560);
    auto px = [&](int x, int y) {
        std::uint32_t raw = reinterpret_cast<std::uint32_t*>(
            static_cast<std::uint8_t*>(screen->pixels) + y * screen->pitch)[x];
        Uint8 r = 0, g = 0, b = 0;
        // The window surface's pixel format is the driver's choice, so the channels are taken out
        // through the format and packed again as 0xRRGGBB, without alpha.
        SDL_GetRGB(raw, screen->format, &r, &g, &b);
        return (r << 16) | (g << 8) | b;
    };
    EXPECT_EQ(px(100, 360), 0x000000);   // the left bar
    EXPECT_EQ(px(1280, 360), 0x0000ff);  // the content
    EXPECT_EQ(px(2500, 360), 0x000000);  // the right bar
}

TEST(WindowFactory, GivesAWindowThatCanLiveBesideAnOffscreenOne) {
    sdltest::useDummyDrivers();
    sdltest::ScratchDir docs;
    EngineConfig config;
    config.documentsDirectory = docs.path();
    // A small content size that differs from the 1280 by 720 of the other tests; the rects at
    // (160, 90) are at its centre.
    config.contentWidth = 320;
    config.contentHeight = 180;
    Log log;
    auto offscreen = makeOffscreenVideo(config, log);
    ASSERT_NE(offscreen, nullptr);
    {
        // The block ends the window while the offscreen video lives on. If closing the window shut
        // SDL down for both, the screenshot below would fail.
        auto window = makeWindowVideo(config, log);
        ASSERT_NE(window, nullptr);
        Group stage;
        stage.addRect(160, 90, 50, 50, Color{255, 0, 0, 255});
        window->present(stage);
    }
    // The window is gone; the offscreen picture still draws and saves.
    Group stage;
    stage.addRect(160, 90, 50, 50, Color{255, 0, 0, 255});
    EXPECT_TRUE(offscreen->screenshot(stage, (docs / "after.png").string()));
}

// The whole engine in window mode on the dummy drivers: a window, sound, frames, a screenshot.
TEST(WindowEngine, RunsFramesWithAWindowAndSound) {
    // Set before the engine is built, which opens its window itself when it is not headless.
    sdltest::useDummyDrivers();
    sdltest::ScratchDir dir;
    sdltest::writeWav(dir / "knock.wav", 300);
    EngineConfig config;
    config.headless = false;
    config.documentsDirectory = dir.path();
    Engine engine(config);
    ASSERT_NE(engine.video(), nullptr);
    engine.stage().addRect(640, 360, 200, 100, Color{255, 0, 0, 255});
    // Three frames run the engine's own step, and the render after them draws once more before the
    // screenshot is asked for.
    for (int i = 0; i < 3; ++i)
        engine.frame();
    engine.render();
    EXPECT_TRUE(engine.screenshot((dir / "shot.png").string()));
    EXPECT_TRUE(std::filesystem::exists(dir / "shot.png"));
}

// The window opens where the player left it, and its place is written when its loop ends: the
// size it had in a window, and whether it was full screen (F11 or Alt+Enter).
TEST(WindowEngine, OpensWhereItWasLeftAndRemembersItsPlace) {
    sdltest::useDummyDrivers();
    sdltest::ScratchDir dir;
    EngineConfig config;
    config.headless = false;
    config.sound = false;
    config.documentsDirectory = dir.path();
    {
        // The stream is a temporary and closes at the end of the statement, so the file is
        // complete before the engine is built and reads it.
        std::ofstream(dir / Engine::kWindowPlacementFile)
            << R"({"x":40,"y":30,"width":1100,"height":700,"fullscreen":false})";
        Engine engine(config);
        // The engine hands out its video by a general type; the cast gives access to the SDL
        // window and shows that the window backend is in use.
        auto* video = dynamic_cast<sdl::WindowVideo*>(engine.video());
        ASSERT_NE(video, nullptr);
        int w = 0;
        int h = 0;
        SDL_GetWindowSize(video->window(), &w, &h);
        EXPECT_EQ(w, 1100);
        EXPECT_EQ(h, 700);

        SDL_SetWindowSize(video->window(), 900, 600);
        SDL_PumpEvents();
        // The frame comes after the resize and before full screen, so that the engine can take
        // note of 900 by 600 while it is still the size of a window.
        engine.frame();
        engine.key({.key = "return", .alt = true});
        EXPECT_TRUE(engine.fullscreen());
        // The quit is posted before the loop starts, so the loop runs, meets it and ends. The
        // ending matters, because that is when the place is written.
        engine.post([&engine] { engine.quit(); });
        engine.runWindow();
    }
    std::ifstream in(dir / Engine::kWindowPlacementFile);
    // Reads the whole file, so that a failed parse can show the text in its message.
    std::string text((std::istreambuf_iterator<char>(in)), {});
    auto placed = parseWindowPlacement(text);
    ASSERT_TRUE(placed) << text;
    // The size saved is that of the window before it went full screen, neither the 1100 by 700 it
    // opened with nor the size of the screen.
    EXPECT_EQ(placed->width, 900);
    EXPECT_EQ(placed->height, 600);
    EXPECT_TRUE(placed->fullscreen);

    // Next time it opens full screen, and F11 brings back the window of 900 x 600.
    Engine engine(config);
    EXPECT_TRUE(engine.fullscreen());
    engine.key({.key = "f11"});
    EXPECT_FALSE(engine.fullscreen());
    auto* video = dynamic_cast<sdl::WindowVideo*>(engine.video());
    ASSERT_NE(video, nullptr);
    int w = 0;
    int h = 0;
    SDL_GetWindowSize(video->window(), &w, &h);
    EXPECT_EQ(w, 900);
    EXPECT_EQ(h, 600);

    // A file that is not a placement is passed over: the window opens centred at its size.
    std::ofstream(dir / Engine::kWindowPlacementFile) << "{not json";
    // The last saved place said full screen. With the file spoilt that is gone too: the engine
    // logs one message and opens in a window.
    Engine fresh(config);
    EXPECT_TRUE(fresh.log().contains("the window's place could not be read"));
    EXPECT_FALSE(fresh.fullscreen());
}

}  // namespace
}  // namespace vesk::engine
