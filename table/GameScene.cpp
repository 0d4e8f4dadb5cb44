#include "table/GameScene.h"

#include "app/LocalFiles.h"
#include "game/SavedGame.h"
#include "game/Scoring.h"
#include "table/GameParams.h"

namespace vesk::table {

engine::SceneDirector::Factory gameSceneFactory(app::App& app, GameSceneOptions options) {
    if (!options.ads) options.ads = makeDesktopAdProvider(app.engine().log());
    auto shared = std::make_shared<const GameSceneOptions>(std::move(options));
    return [&app, shared] { return std::make_unique<GameScene>(app, shared); };
}

namespace {
// Moves against the CPU at the fast pace take this share of their time.
constexpr double kFastMoveTimeScale = 0.4;
}  // namespace

GameScene::GameScene(app::App& app, std::shared_ptr<const GameSceneOptions> options)
    : app_(app), engine_(app.engine()), options_(std::move(options)) {}

GameScene::~GameScene() = default;

void GameScene::enter(engine::SceneContext& context, const engine::SceneParams& params) {
    context_ = &context;
    terminated_ = false;
    state_ = game::TableState{};
    state_.canGoHome = false;

    const app::Globals& g = app_.globals();
    const double H = g.screenHeight;
    const app::Globals* globals = &g;
    const GameParams game = GameParams::fromJson(params, engine_.log());
    // The player's options change only games against the CPU; cards look the same to this
    // device in every game.
    const bool cpuGame = game.gameType == game::kCpuGame.id;
    Table::Setup setup{engine_,
                       context.view(),
                       g.screenWidth,
                       H,
                       static_cast<double>(app::screenUnitOf(H)),
                       g.ios,
                       [globals] { return globals->soundOn; }};
    setup.deckColours = g.fourColourDeck ? game::DeckColours::four : game::DeckColours::two;
    if (cpuGame && g.fastAnimations) setup.moveTimeScale = kFastMoveTimeScale;
    table_ = std::make_unique<Table>(std::move(setup));
    table_->loadSounds();

    game::TableTimer& timer = *this;
    game::TableServices& services = *this;
    flow_ = std::make_unique<game::HandFlow>(state_, *table_, timer, services, app_.random(),
                                             options_->deal);
    flow_->setAutoplay(options_->autoplay);
    flow_->setCpuLevel(g.cpuLevel);
    flow_->setRelaxedClock(g.relaxedClock);
    flow_->setFastPace(g.fastAnimations);
    // Between hands against the CPU any tap on the table brings the next hand.
    table_->build(
        [this](game::CardNumber n) {
            if (flow_->waitingForNextHand()) {
                flow_->nextHandNow();
            } else {
                flow_->onCardTap(n);
            }
        },
        [this] { flow_->onKnockTap(); }, [this] { onHomeTap(); });
    table_->setScoreBoardTap([this] { flow_->nextHandNow(); });
    // Esc leaves a game for the game-type menu, where the next one is chosen.
    input_ = std::make_unique<DesktopInput>(engine_, context.view(), *table_, *flow_,
                                            [this] { app_.gotoScene("gameMenu"); });
    legend_ = std::make_unique<TableLegend>(
        engine_, context.view(), *table_, state_, g.ios,
        TableLegend::Ways{.newGame = [this] { app_.gotoScene("game", GameParams{}.toJson()); },
                          .home = [this] { app_.gotoScene("menu"); }});
    table_->setChangeListener([this] {
        if (legend_) legend_->update();
        if (table_) table_->keepLaidOffClear();
    });
    table_->setLayOffListener([this](game::Side defender, std::vector<game::CardNumber> cards) {
        if (legend_) legend_->laidOff(defender, std::move(cards));
    });
    ads_ = std::make_unique<BannerAds>(app_.globals(), app_.settings(), options_->ads);

    state_.gameType = game.gameType;
    state_.opponentName = game.opponentName;

    bool started = false;
    if (state_.isCpuGame()) {
        table_->setHomeAlpha(0.25);
        if (game.newGame || !engine_.files().exists(game::savedGameFile) || !restoreGame()) {
            flow_->startGame(0);
            started = true;
        }
    } else {
        table_->setHomeAlpha(0);
        startLiveGame(game);
        started = !terminated_;
    }

    ads_->bannerStep();
    if (started) countGameStarted(state_.gameType);
}

bool GameScene::key(engine::SceneContext&, const engine::KeyPress& press) {
    return input_ && input_->key(press);
}

void GameScene::exit(engine::SceneContext& context) {
    // A throw that waits for its card to rise is not played on the way out.
    if (input_) input_->cancel();
    bool live = !state_.isCpuGame();
    if (live) {
        // Whatever the link still waits for is cancelled, and a live game is never saved: the
        // moves under way simply stop.
        if (flow_) flow_->setLiveLink(nullptr);
        live_.reset();
        if (table_) table_->stopMoves();
    } else if (table_) {
        // A move still under way is finished first, with its next steps, so the saved game
        // never holds half a move.
        table_->finishMoves();
    }
    stop();
    stopLegendTimer();
    if (table_) table_->releaseSounds();
    if (ads_) ads_->hideStep();
    if (table_ && !live) {
        bool finished = game::gameOver(state_.myHandPoints, state_.opponentHandPoints);
        if (finished) {
            deleteSavedGame();
        } else {
            saveGame();
        }
    }
    state_.myCards.clear();
    state_.opponentCards.clear();
    state_.stockPile.clear();
    state_.discardPile.clear();
    state_.myHandPoints.clear();
    state_.opponentHandPoints.clear();
    state_.knockerMelds.clear();
    if (table_) {
        table_->setChangeListener(nullptr);
        table_->setLayOffListener(nullptr);
        table_->removeTapHandlers();
    }
    legend_.reset();
    input_.reset();
    context.view().removeAll();
    flow_.reset();
    table_.reset();
    ads_.reset();
    context_ = nullptr;
}

// ---- A live game ----------------------------------------------------------------------------

void GameScene::startLiveGame(const GameParams& game) {
    state_.gameID = game.gameID;
    if (!options_->liveLink || state_.gameID.empty()) {
        engine_.log().info("a live game needs its game document and a link to it");
        showTerminated("");
        return;
    }
    live_ = options_->liveLink(LiveTable{app_, *context_, *flow_, state_, *table_,
                                         [this](const std::string& m) { showTerminated(m); }});
    legendTimer_ = context_->startTimer(1000, 0, [this](int) {
        if (legend_) legend_->update();
    });
    flow_->setLiveLink(live_.get());
    if (game.dealer) {
        flow_->startGame(1);
    } else {
        flow_->startGame(2);
        table_->showText("opponentShuffleMessage",
                         "Waiting for opponent to shuffle cards, please wait");
        live_->awaitShuffles();
    }
}

void GameScene::showTerminated(const std::string& message) {
    terminated_ = true;
    stopLegendTimer();
    if (legend_) legend_->stop();
    stop();
    table_->stopMoves();
    table_->showTerminated();
    state_.canGoHome = true;
    if (!message.empty()) table_->showText("gameTerminatedMessage", message);
}

// ---- The saved game ----------------------------------------------------------------------------

void GameScene::saveGame() {
    std::string text = game::savedGameText(state_, table_->capture());
    if (!engine_.files().write(game::savedGameFile, text))
        engine_.log().info("the saved game could not be written");
}

void GameScene::deleteSavedGame() {
    engine_.files().remove(game::savedGameFile);
}

bool GameScene::restoreGame() {
    engine::DocumentFiles& files = engine_.files();
    engine::BoundedRead file = files.readAtMost(game::savedGameFile, game::savedGameMaxBytes);
    game::SavedGameRead read;
    if (file.status == engine::BoundedRead::Status::read) {
        read = game::readSavedGame(file.text);
    } else if (file.status == engine::BoundedRead::Status::tooLarge) {
        read.problem = "is larger than any the game writes";
    } else {
        read.problem = "cannot be read";
    }
    if (!read.game) {
        std::optional<std::string> kept = files.keepAside(game::savedGameFile);
        engine_.log().info(
            "the saved game " + read.problem + "; a new game starts" +
            (kept ? ", the file is kept as " + *kept : ", the file could not be kept aside"));
        return false;
    }
    const game::SavedTable& saved = read.game->table;
    // The rule state, the three overlays, the texts of the phase (or the last result again),
    // the cards' places and faces, the stacking, and the timer from the saved second.
    game::copySavedRules(read.game->rules, state_);
    table_->applyOverlays(saved);
    flow_->showRestoredTable(saved.scoreBoardShown(), saved.knockOffered());
    // The opponent's name is shown at the end of every deal; a resumed table shows it too (its
    // place in the stacking comes from the saved table, like every other view's).
    table_->showText("Opponent", state_.opponentName);
    table_->applyCards(saved);
    table_->applyStacking(saved);
    flow_->restartRestoredTimer(saved.scoreBoardShown());
    legend_->update();
    return true;
}

// ---- The table timer and the app around the table ----------------------------------------------

void GameScene::start(std::function<void()> tick) {
    stop();
    if (!context_ || terminated_) return;
    timer_ = context_->startTimer(1000, 0, [tick = std::move(tick)](int) { tick(); });
}

void GameScene::stopLegendTimer() {
    if (legendTimer_ != 0 && context_) context_->cancelTimer(legendTimer_);
    legendTimer_ = 0;
}

void GameScene::stop() {
    if (timer_ != 0 && context_) context_->cancelTimer(timer_);
    timer_ = 0;
}

void GameScene::countGameStarted(const std::string& gameType) {
    app::countGameStarted(app_.localFiles(), gameType);
}

void GameScene::recordHand(const game::ScoredHand& hand) {
    app::recordHand(app_.localFiles(), app::recordKeyOf(state_.gameType, app_.globals().cpuLevel),
                    hand);
}

void GameScene::recordGame(const game::FinishedGame& game) {
    app::recordGame(app_.localFiles(), app::recordKeyOf(state_.gameType, app_.globals().cpuLevel),
                    game);
}

void GameScene::countGameWon(const std::string& gameType) {
    app::countGameWon(app_.localFiles(), gameType);
}

void GameScene::reportWin(const std::string& gameType) {
    if (options_->reportWin) options_->reportWin(app_, gameType);
}

void GameScene::adStep() {
    if (ads_) ads_->adStep();
}

void GameScene::openMainMenu() {
    app_.gotoScene("menu");
}

void GameScene::onHomeTap() {
    if (state_.canGoHome) app_.gotoScene("menu");
}

}  // namespace vesk::table
