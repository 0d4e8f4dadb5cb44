#pragma once
// The game scene: one game at the card table from its first deal to its end, against the CPU
// (started new or resumed from the saved game) or live against another device.
#include <functional>
#include <memory>
#include <string>

#include "app/App.h"
#include "engine/Scenes.h"
#include "game/HandFlow.h"
#include "table/BannerAds.h"
#include "table/DesktopInput.h"
#include "table/GameParams.h"
#include "table/Table.h"
#include "table/TableLegend.h"

namespace vesk::table {

// What a live game's link to the other device gets from the table it plays on.
struct LiveTable {
    app::App& app;
    engine::SceneContext& context;
    game::HandFlow& flow;
    game::TableState& state;
    Table& table;
    // Ends the game on the terminated table with this message.
    std::function<void(const std::string& message)> showTerminated;
};
using LiveLinkFactory = std::function<std::unique_ptr<game::LiveLink>(const LiveTable&)>;

struct GameSceneOptions {
    // Sends a win to the game network (the screens' reportWin); nothing when empty.
    std::function<void(app::App&, const std::string&)> reportWin;
    // The platform's banner ads; the desktop's (which shows nothing) when empty.
    std::shared_ptr<AdProvider> ads;
    // Where the deals come from (a fixed seed, or exact hands in tests).
    game::DealHooks deal;
    // The local player plays by the CPU's rules too.
    bool autoplay = false;
    // Makes the link of a live game; without it a live game cannot be played and its table
    // ends at once.
    LiveLinkFactory liveLink;
};

// What the scene director makes the scene "game" with. The ad provider lives as long as the
// registration, so the ad service started in one game is still there in the next.
engine::SceneDirector::Factory gameSceneFactory(app::App& app, GameSceneOptions options = {});

class GameScene final : public engine::Scene,
                        private game::TableTimer,
                        private game::TableServices {
  public:
    GameScene(app::App& app, std::shared_ptr<const GameSceneOptions> options);
    ~GameScene() override;

    void enter(engine::SceneContext& context, const engine::SceneParams& params) override;
    void exit(engine::SceneContext& context) override;
    bool key(engine::SceneContext& context, const engine::KeyPress& press) override;

    game::HandFlow& flow() { return *flow_; }
    game::TableState& state() { return state_; }
    Table& table() { return *table_; }
    // The link of a live game; none in a game against the CPU.
    game::LiveLink* liveLink() { return live_.get(); }

    // The saved game, gameStatus.json.
    void saveGame();
    void deleteSavedGame() override;
    // False when the file cannot be used: it is then kept aside and a new game should start.
    bool restoreGame();

  private:
    // game::TableTimer
    void start(std::function<void()> tick) override;
    void stop() override;
    bool running() const override { return timer_ != 0; }
    // game::TableServices
    void countGameStarted(const std::string& gameType) override;
    void countGameWon(const std::string& gameType) override;
    void recordHand(const game::ScoredHand& hand) override;
    void recordGame(const game::FinishedGame& game) override;
    void reportWin(const std::string& gameType) override;
    void adStep() override;
    void openMainMenu() override;

    void onHomeTap();
    void startLiveGame(const GameParams& game);
    void showTerminated(const std::string& message);
    void stopLegendTimer();

    app::App& app_;
    engine::Engine& engine_;
    std::shared_ptr<const GameSceneOptions> options_;
    engine::SceneContext* context_ = nullptr;
    game::TableState state_;
    std::unique_ptr<Table> table_;
    std::unique_ptr<game::HandFlow> flow_;
    std::unique_ptr<BannerAds> ads_;
    std::unique_ptr<game::LiveLink> live_;
    std::unique_ptr<DesktopInput> input_;
    std::unique_ptr<TableLegend> legend_;
    engine::TimerId timer_ = 0;
    // A live game's legend is brought up to date every second: the opponent's turn clock runs
    // on while the table's own timer has nothing to count. It shows only; it moves nothing.
    engine::TimerId legendTimer_ = 0;
    // A terminated live game makes no more moves: its timer stays stopped.
    bool terminated_ = false;
};

}  // namespace vesk::table
