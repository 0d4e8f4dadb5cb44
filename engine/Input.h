#pragma once
// What a desktop adds to taps: keys, and where the window stood.
#include <string>

namespace vesk::engine {

// One key as it went down. `key` is the key's name in lower case: "left", "right", "up", "down",
// "return" (either Enter), "space", "escape", "tab", "backspace", "f11", a letter "a".."z" or a
// digit "0".."9" (the keypad's too); other keys are not passed on. What the keys type comes as
// text of its own (Engine::text).
struct KeyPress {
    std::string key;
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
};

// The window's place and size on the desktop as the player left it (its size while not full
// screen), and whether it was full screen.
struct WindowPlacement {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool fullscreen = false;
};

}  // namespace vesk::engine
