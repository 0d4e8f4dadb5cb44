#include "table/ShowText.h"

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

}  // namespace vesk::table
