/*
 * Shows a stack of page images in one place and turns them by fading, with two arrows and a home
 * button. Entering builds all the views and shows the first page; a tap on an arrow goes through
 * turnTo, which starts one fade per page and moves the page number. Page numbers run from 1, while
 * the arrays of views and fades are indexed from 0. Leaving drops the buttons, the views and the
 * pointers to them.
 */
#include "screens/Help.h"

#include <array>
#include <string>

#include "engine/Button.h"
#include "table/ShowText.h"

namespace vesk::screens {

namespace {

using engine::Tween;
using engine::View;

class Help final : public engine::Scene {
  public:
    explicit Help(app::App& app) : app_(app) {}

    void enter(engine::SceneContext& ctx, const engine::SceneParams&) override {
        engine::Group& g = ctx.view();
        const double W = app_.globals().screenWidth;
        const double H = app_.globals().screenHeight;
        // These pages use the unit rounded down, so a page always fits the screen's height.
        const double m = app::minScreenUnitOf(H);

        g.addImage("infoBackground.jpg", 0.5 * W, 0.5 * H, W, H, "background");
        previous_ = g.addImage("leftArrow.png", 16 * m, 16 * m, 32 * m, 32 * m, "previousPage");
        next_ = g.addImage("leftArrow.png", W - 16 * m, 16 * m, 32 * m, 32 * m, "nextPage");
        // The same left arrow, turned half round to point right.
        next_->rotation = 180;
        for (int p = 1; p <= kHelpPages; ++p) {
            const std::string name = "infoPage" + std::to_string(p);
            View* page = g.addImage(name + ".png", 0.5 * W, 0.5 * H, 200 * m, 150 * m, name);
            // The pages lie exactly on top of each other, so alpha alone decides which one is
            // seen.
            page->alpha = p == 1 ? 1 : 0;
            pages_[static_cast<std::size_t>(p - 1)] = page;
        }
        fades_.fill(0);
        home_ = g.addImage("Home.png", W - 15 * m, H - 15 * m, 30 * m, 30 * m, "homeBtn");
        home_->alpha = 0.5;

        page_ = 1;
        buttons_.addInstant(*previous_, [this] {
            // The limits are checked here, not in turnTo, which indexes the arrays with whatever
            // page it is given.
            if (page_ > 1) turnTo(page_ - 1);
        });
        buttons_.addInstant(*next_, [this] {
            if (page_ < kHelpPages) turnTo(page_ + 1);
        });
        buttons_.addInstant(*home_, [this] { app_.gotoScene("menu"); });
        const bool ios = app_.globals().ios;
        table::addTooltip(g, *home_, "Main menu", W, m, ios);
        table::addTooltip(g, *previous_, "Previous page", W, m, ios);
        table::addTooltip(g, *next_, "Next page", W, m, ios);
    }

    void exit(engine::SceneContext& ctx) override {
        buttons_.clear();
        ctx.view().removeAll();
        previous_ = next_ = home_ = nullptr;
        pages_.fill(nullptr);
    }

  private:
    // Page `page_` fades out while `to` fades in, both at once. A page still fading from an
    // earlier turn is taken from where it stands, so a quick second tap passes a page over.
    void turnTo(int to) {
        // `page_` must still be the old page here; it moves on only after both fades have started.
        fade(page_, 0.0);
        fade(to, 1.0);
        page_ = to;
    }

    void fade(int page, double alpha) {
        auto i = static_cast<std::size_t>(page - 1);
        auto& transitions = app_.engine().transitions();
        // Without the cancel, a fade from an earlier turn would go on changing the same alpha as
        // the new one.
        transitions.cancel(fades_[i]);
        fades_[i] = transitions.to(*pages_[i], Tween{.alpha = alpha});
    }

    app::App& app_;
    // Built from `app_`, so it has to be declared after it.
    engine::Buttons buttons_{app_.engine().transitions()};
    View* previous_ = nullptr;
    View* next_ = nullptr;
    View* home_ = nullptr;
    std::array<View*, kHelpPages> pages_{};
    std::array<engine::TransitionId, kHelpPages> fades_{};
    int page_ = 1;
};

}  // namespace

std::unique_ptr<engine::Scene> makeHelp(app::App& app) {
    return std::make_unique<Help>(app);
}

}  // namespace vesk::screens
