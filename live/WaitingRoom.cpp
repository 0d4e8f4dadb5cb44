/*
 * Builds the waiting screen and runs one matchmaking per visit, which drives the screen back
 * through the view methods. Entering sets up images, texts and a one-second count, then starts the
 * matchmaking; leaving stops it and drops the views. The alpha of the waiting image doubles as
 * state: the lines under it are written only while it is above zero. Scene changes go through a
 * single helper that retries until the change is accepted.
 */
#include "live/WaitingRoom.h"

#include <cmath>
#include <string>
#include <tuple>
#include <utility>

#include "app/TableCode.h"
#include "engine/MeasureText.h"

#include "table/GameParams.h"
#include "table/ShowText.h"

namespace vesk::live {

namespace {

// A text of the room's parameters ("gameType", "tableCode"), "" when there is none.
std::string textParam(const engine::SceneParams& params, const char* key) {
    if (!params.is_object()) return "";
    auto it = params.find(key);
    // The type is tested first because get<std::string>() throws on any other JSON type; a number
    // under the key therefore reads as "".
    return it != params.end() && it->is_string() ? it->get<std::string>() : "";
}

std::string gameTypeOf(const engine::SceneParams& params) {
    return textParam(params, "gameType");
}

bool privateTableOf(const engine::SceneParams& params) {
    if (!params.is_object()) return false;
    auto it = params.find("privateTable");
    // Only a real JSON true counts: a 1 or the text "true" reads as false.
    return it != params.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

WaitingRoom::WaitingRoom(app::App& app) : app_(app) {}

WaitingRoom::~WaitingRoom() = default;

void WaitingRoom::enter(engine::SceneContext& ctx, const engine::SceneParams& params) {
    ctx_ = &ctx;
    engine::Group& g = ctx.view();
    const double W = app_.globals().screenWidth;
    const double H = app_.globals().screenHeight;
    const double u = app::screenUnitOf(H);
    g.addImage("greenSquare.png", 0.5 * W, 0.5 * H, W, H, "background");
    waitingImage_ = g.addImage("waitingRoomMessage.png", 0.5 * W, 0.5 * H, 160 * u, 40 * u,
                               "waitingRoomMessage");
    // Shares its centre with the waiting image, so the show methods keep at most one of the two
    // visible.
    enteringImage_ =
        g.addImage("enteringGame.png", 0.5 * W, 0.5 * H, 160 * u, 40 * u, "enteringGame");
    enteringImage_->alpha = 0;
    home_ = g.addImage("Home.png", 7.5 * u, H - 7.5 * u, 15 * u, 15 * u, "homeBtn");
    home_->alpha = 0.25;
    buttons_.addInstant(*home_, [this] { onHome(); });
    table::addTooltip(g, *home_, "Main menu", W, u, app_.globals().ios);
    // Where the room looks, and for how long it has: the embedded store pairs only the players
    // who share its file, on this computer.
    const std::string& store = app_.settings().storeAddress;
    // rfind with position 0 is a prefix test: "sqlite:a.db" matches, while an address with
    // "sqlite:" further in does not. An empty address counts as the embedded store too.
    where_ = store.empty() || store.rfind("sqlite:", 0) == 0
                 ? "Looking for players on this computer"
                 : "Looking for players online";
    // A private table: opened under a code drawn here, or a friend's joined by the code typed.
    const bool openPrivate = privateTableOf(params);
    // privateTable wins over a tableCode given along with it, which is then not read.
    const std::string tableCode =
        openPrivate ? app::drawTableCode() : textParam(params, "tableCode");
    // Must be tested before the code: a private table has a code as well and would otherwise be
    // announced as one being looked for.
    if (openPrivate)
        where_ = "Opening a private table";
    else if (!tableCode.empty())
        where_ = "Looking for the table " + tableCode;
    waitedSeconds_ = 0;
    // Shows 0:00 at once, as the timer's first tick comes a second later.
    showWaitedFor();
    waitTimer_ = ctx.startTimer(1000, 0, [this](int) {
        ++waitedSeconds_;
        showWaitedFor();
    });

    // A fresh room at every entry.
    matchmaking_ = std::make_unique<Matchmaking>(
        MatchmakingContext{.store = app_.store(),
                           .ledger = app_.ledger(),
                           .timers = app_.engine().timers(),
                           .log = app_.engine().log(),
                           .ownCode = app_.globals().accountCode,
                           .gameType = gameTypeOf(params),
                           .ownName = app_.globals().displayName,
                           .files = &app_.engine().files(),
                           .wallMs = [&engine = app_.engine()] { return engine.wallMs(); },
                           .tableCode = tableCode,
                           .openPrivate = openPrivate,
                           .houseTakesStakes = app_.onOperatorServer()},
        static_cast<MatchmakingView&>(*this));
    systemListener_ = app_.engine().subscribeSystemEvents(
        lifetime_.guard([this](engine::SystemEvent) { matchmaking_->systemEvent(); }));
    // Started last: the view methods it may call use ctx_ and the image pointers without a check.
    matchmaking_->start();
}

void WaitingRoom::exit(engine::SceneContext& ctx) {
    // Stopped while the views and ctx_ are still set. The object itself is kept until the next
    // entry replaces it, so matchmaking() stays valid after the visit.
    matchmaking_->stop();
    app_.engine().unsubscribeSystemEvents(systemListener_);
    systemListener_ = 0;
    buttons_.clear();
    // These pointers don't own their views, so they are cleared along with the group's contents.
    home_ = waitingImage_ = enteringImage_ = nullptr;
    ctx.view().removeAll();
    ctx_ = nullptr;
}

void WaitingRoom::showWaitedFor() {
    if (!ctx_) return;
    const double W = app_.globals().screenWidth;
    const double H = app_.globals().screenHeight;
    const double u = app::screenUnitOf(H);
    // Read from the image, so a show method has to set the alphas before it calls this.
    const bool waiting = waitingImage_ && waitingImage_->alpha > 0;
    const int s = waitedSeconds_;
    // Minutes and two-digit seconds: 65 gives 65 / 60 = 1 and 65 % 60 = 5, so "1:05". There are no
    // hours; 3605 reads "60:05".
    std::string waited =
        std::to_string(s / 60) + ":" + (s % 60 < 10 ? "0" : "") + std::to_string(s % 60);
    for (auto [id, text, y] :
         {std::tuple<const char*, std::string, double>{"waitingWhere", waiting ? where_ : "",
                                                       0.5 * H + 26 * u},
          {"waitingFor", waiting ? "waiting " + waited + "; the home button goes back" : "",
           0.5 * H + 34 * u}}) {
        engine::Text* t = table::showText(app_.engine(), ctx_->view(), text, id, 0.5 * W, y, false,
                                          u, app_.globals().ios);
        // Four fifths of the size showText gave, rounded: 9 becomes 7. The text is measured again
        // because its size has changed.
        t->fontSize = std::round(t->fontSize * 0.8);
        engine::measureText(*t);
    }
}

// The way home stays: a game that is being made may never come.
void WaitingRoom::showEntering() {
    home_->alpha = 0.25;
    waitingImage_->alpha = 0;
    enteringImage_->alpha = 1;
    showWaitedFor();
}

// The count isn't reset here: after a failed entering it goes on from the time of entry.
void WaitingRoom::showWaiting() {
    enteringImage_->alpha = 0;
    waitingImage_->alpha = 1;
    home_->alpha = 0.25;
    showWaitedFor();
}

void WaitingRoom::showDeclined() {
    enteringImage_->alpha = 0;
    waitingImage_->alpha = 0;
    home_->alpha = 0.25;
    showWaitedFor();
    const double W = app_.globals().screenWidth;
    const double H = app_.globals().screenHeight;
    table::showText(app_.engine(), ctx_->view(), kDeclineMessage, "opponentDeclinedMessage",
                    0.5 * W, 0.5 * H, true, app::screenUnitOf(H), app_.globals().ios);
}

void WaitingRoom::showTableCode(const std::string& code) {
    // Kept in where_ rather than only drawn, so each tick repeats the code and it returns when
    // waiting resumes.
    where_ = "Your private table's code is " + code + ": tell it to your friend";
    showWaitedFor();
}

void WaitingRoom::showNoTable(const std::string& why) {
    enteringImage_->alpha = 0;
    waitingImage_->alpha = 0;
    home_->alpha = 0.25;
    showWaitedFor();
    const double W = app_.globals().screenWidth;
    const double H = app_.globals().screenHeight;
    const double u = app::screenUnitOf(H);
    engine::Text* t = table::showText(app_.engine(), ctx_->view(), why, "tableCodeProblem", 0.5 * W,
                                      0.5 * H, true, u, app_.globals().ios);
    t->fontSize = std::round(t->fontSize * 0.8);
    engine::measureText(*t);
}

void WaitingRoom::openTable(const Match& match) {
    // The label is preferred as the opponent's name; the plain name serves when the label is
    // empty.
    go("game", table::GameParams{.gameType = match.gameType,
                                 .gameID = match.gameID,
                                 .dealer = match.dealer,
                                 .opponentName = match.opponentLabel.empty() ? match.opponentName
                                                                             : match.opponentLabel}
                   .toJson());
}

void WaitingRoom::goHome() {
    go("menu", nlohmann::json::object());
}

void WaitingRoom::go(const std::string& scene, const nlohmann::json& params) {
    // An unknown scene ends the attempts, since retrying could never succeed. The retry captures
    // scene and params by value because the caller's temporaries are gone by then.
    if (app_.gotoScene(scene, params) || !app_.engine().scenes().has(scene)) return;
    // A change is under way (the room is still fading in): go once it has ended.
    ctx_->after(50, [this, scene, params] { go(scene, params); });
}

// The way home is offered only while it shows.
void WaitingRoom::onHome() {
    // The tap changes no scene itself: it tells the matchmaking, and the scene changes through
    // goHome().
    if (home_->alpha > 0) matchmaking_->home();
}

std::unique_ptr<engine::Scene> makeWaitingRoom(app::App& app) {
    return std::make_unique<WaitingRoom>(app);
}

}  // namespace vesk::live
