#pragma once
#include <string>

#include "engine/Log.h"

namespace vesk::engine {

// Opens an https address (or an http address on the loopback host) in the system's browser, by
// running xdg-open (or $VESK_BROWSER) with the address as its one argument (no shell), in an
// environment of only what a browser needs of the desktop session: none of the game's settings,
// keys or tokens, and no value holding a secret the log knows. False when the address is refused
// or nothing could be started.
bool openInBrowser(const std::string& url, Log& log);

}  // namespace vesk::engine
