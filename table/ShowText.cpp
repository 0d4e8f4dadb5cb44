/*
 * Puts texts and hover captions onto a group of views. Both look up an earlier text by its id in
 * the group and remove it before adding the new one, so a repeated call replaces instead of piling
 * up. The font is looked up once per platform and then kept.
 */
#include "table/ShowText.h"

#include <algorithm>

#include "engine/MeasureText.h"

namespace vesk::table {

const std::string& textFont(bool ios) {
    static const std::string iosFont = engine::findFont({"Helvetica"});
    static const std::string otherFont = engine::findFont({"DroidSans"});
    return ios ? iosFont : otherFont;
}

engine::Text* showText(engine::Engine& engine, engine::Group& root, const std::string& text,
                       const std::string& id, double x, double y, bool fadeIn, double u, bool ios) {
    if (engine::View* old = root.find(id)) old->removeSelf();
    engine::Text* t = root.addText(text, textFont(ios), 6.4 * u, x, y, kTextColour, id);
    if (fadeIn) {
        t->alpha = 0;
        engine.transitions().to(*t, engine::Tween{.alpha = 1.0});
    }
    return t;
}

void addTooltip(engine::Group& root, engine::View& button, const std::string& text, double width,
                double u, bool ios) {
    // Made when the pointer comes and removed when it goes, so the screen's own views keep
    // their stacking.
    auto before = button.hoverHandler();
    // The button keeps this handler, so a strong pointer could hold the root alive from a button
    // inside it.
    std::weak_ptr<engine::View> weakRoot = root.weak_from_this();
    button.setHoverHandler([=](engine::View& v, bool inside) {
        if (before) before(v, inside);
        auto r = std::dynamic_pointer_cast<engine::Group>(weakRoot.lock());
        if (!r) return;
        if (engine::View* old = r->find(v.id + "Tip")) old->removeSelf();
        if (!inside) return;
        engine::Text* tip = r->addText(text, textFont(ios), 4.5 * u, v.x,
                                       v.y - v.height / 2 - 3 * u, kTextColour, v.id + "Tip");
        engine::measureText(*tip);
        const double half = tip->width / 2 + u;
        // With u = 2, a tip 60 wide has half = 32, so one centred at 15 moves to 32.
        tip->x = std::clamp(tip->x, half, width - half);
    });
}

}  // namespace vesk::table
