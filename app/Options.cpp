/*
 * Turns the command line into an Options value and writes the help text. parseOptions walks the
 * arguments once from left to right, and the small converters above it turn a value's text into
 * numbers, accepting it only when the whole text is used up. The first bad argument ends the walk
 * with a message and no Options, so a caller gets a complete set or nothing. The ids of the live
 * game types come from the game's own table, for the help text and the error message alike.
 */
#include "app/Options.h"

#include <charconv>

#include "game/GameTypes.h"

namespace vesk::app {

namespace {

// from_chars stops at the first character it cannot use, so p == end refuses trailing text:
// "250ms" stops at the m and gives false. `out` already holds 250 by then, so it must not be used
// after a false. A negative number parses but fails the last test.
bool toNumber(const std::string& text, double& out) {
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && p == end && out >= 0;
}

// Both halves must be used up: in "1280x800" the first number has to stop exactly at the x and the
// second at the end, so "1280x800x2" fails at its second x. A missing half is an error of
// from_chars, and a negative one falls below the lower bound of 160.
bool toSize(const std::string& text, int& w, int& h) {
    auto x = text.find('x');
    if (x == std::string::npos) return false;
    const char* b = text.data();
    const char* e = b + text.size();
    auto r1 = std::from_chars(b, b + x, w);
    auto r2 = std::from_chars(b + x + 1, e, h);
    return r1.ec == std::errc() && r1.ptr == b + x && r2.ec == std::errc() && r2.ptr == e &&
           w >= 160 && h >= 160 && w <= 8192 && h <= 8192;
}

// Parsing into an unsigned type refuses a minus sign, and a value that does not fit, such as
// 4294967296, comes back as an error instead of wrapping round.
bool toSeed(const std::string& text, std::uint32_t& out) {
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && p == end && !text.empty();
}

// The ids of the live game types as a sentence ("a, b or c"); `markFree` adds " (free)" to the
// one without a stake.
std::string liveGameTypes(bool markFree) {
    std::vector<std::string> ids;
    for (const game::GameType& t : game::kGameTypes) {
        if (t.live) ids.push_back(std::string(t.id) + (markFree && !t.staked() ? " (free)" : ""));
    }
    std::string out;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // The separator goes before each id but the first, and the last one gets " or ": three ids
        // read "a, b or c", two read "a or b", and a single id stands alone.
        if (i > 0) out += i + 1 == ids.size() ? " or " : ", ";
        out += ids[i];
    }
    return out;
}

}  // namespace

std::string usage() {
    return "usage: vesk [OPTIONS]\n"
           "  --documents DIR        the documents directory (settings, statistics, saved game)\n"
           "  --store ADDRESS        the document store: sqlite:PATH or an http(s) address\n"
           "  --config FILE          the settings file with the store keys and other ids\n"
           "  --size WxH             the content size (default 1280x800)\n"
           "  --headless             no window: a virtual clock, no sound\n"
           "  --run-for MS           run MS milliseconds of game time, then exit\n"
           "  --screenshot FILE      save what the screen shows as a PNG, then exit\n"
           "  --after MS             with --screenshot: after MS milliseconds of game time\n"
           "  --platform NAME        the platform name the game sees (e.g. Android)\n"
           "  --scene NAME           open this scene after start-up (game: a new game against\n"
           "                         the CPU)\n"
           "  --seed S               deals from a fixed seed: the same hands every time\n"
           "  --autoplay             the local player plays by the CPU's rules\n"
           "  --game-type TYPE       with --scene waitingRoom: " +
           liveGameTypes(true) +
           "\n"
           "  --time-scale F         the game's clock runs F times real time, also headless\n"
           "                         (headless without it: the fast virtual clock)\n"
           "  --tap ID@MS            tap the view with this id at MS milliseconds of game time\n"
           "                         (may be given many times; also in a window)\n"
           "  --log-time             start every log line with the wall-clock time\n"
           "                         (HH:MM:SS.mmm, UTC)\n"
           "  --help                 this text\n"
           "mouse:\n"
           "  click                  a pile's top card draws it; a card of the hand rises, and a\n"
           "                         second click throws it\n"
           "  double-click           throws a card of the hand at once\n"
           "  drag                   a card of the hand onto the discard pile throws it; a pile's\n"
           "                         top card onto the hand draws it\n"
           "keys:\n"
           "  Left, Right, 1-9, 0    choose a card of the hand (it rises)\n"
           "  Enter, Space           throw the chosen card\n"
           "  S, D                   draw from the stock, from the discard pile\n"
           "  K                      knock, while KNOCK is offered\n"
           "  Esc                    back: from a game to the game-type menu, elsewhere home\n"
           "  F11, Alt+Enter         full screen, or back to the window\n"
           "  Ctrl+Q                 quit; a game against the CPU is saved, and the window's\n"
           "                         size, place and full screen are remembered\n";
}

// A repeated option overwrites its earlier value, except --tap, which adds to a list. --help only
// sets a flag and the walk goes on, so a bad argument after it still fails.
std::optional<Options> parseOptions(const std::vector<std::string>& args, std::string* error) {
    Options o;
    auto fail = [&](const std::string& message) -> std::optional<Options> {
        if (error) *error = message;
        return std::nullopt;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument as the option's value and moves `i` onto it, so the loop does
        // not read it again as an option. `a` was bound before the move and still names the
        // option. At the end of the line it gives false and leaves `out` alone.
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--headless") {
            o.headless = true;
        } else if (a == "--documents") {
            if (!value(o.documents)) return fail("--documents needs a directory");
        } else if (a == "--store") {
            if (!value(o.store)) return fail("--store needs an address");
        } else if (a == "--config") {
            if (!value(o.config)) return fail("--config needs a file");
        } else if (a == "--platform") {
            if (!value(o.platform)) return fail("--platform needs a name");
        } else if (a == "--run-for") {
            // toNumber refuses negative numbers, so the default of -1 keeps its meaning of "not
            // given".
            if (!value(v) || !toNumber(v, o.runForMs))
                return fail("--run-for needs a number of milliseconds");
        } else if (a == "--after") {
            if (!value(v) || !toNumber(v, o.afterMs))
                return fail("--after needs a number of milliseconds");
        } else if (a == "--screenshot") {
            if (!value(o.screenshot)) return fail("--screenshot needs a file name");
        } else if (a == "--scene") {
            if (!value(o.scene) || o.scene.empty()) return fail("--scene needs a scene name");
        } else if (a == "--seed") {
            // The seed is parsed into a local first, so o.seed stays empty unless the option is
            // given, and a seed of 0 differs from no seed.
            std::uint32_t seed = 0;
            if (!value(v) || !toSeed(v, seed))
                return fail("--seed needs a whole number from 0 to 4294967295");
            o.seed = seed;
        } else if (a == "--log-time") {
            o.logTime = true;
        } else if (a == "--autoplay") {
            o.autoplay = true;
        } else if (a == "--game-type") {
            if (!value(o.gameType) || !game::stakeOf(o.gameType))
                return fail("--game-type needs " + liveGameTypes(false));
        } else if (a == "--time-scale") {
            // toNumber lets 0 through, so it is refused here; a time scale of 0 is left to mean
            // that the option was not given.
            if (!value(v) || !toNumber(v, o.timeScale) || o.timeScale <= 0 || o.timeScale > 1000)
                return fail("--time-scale needs a number above 0 and at most 1000");
        } else if (a == "--tap") {
            // The last @ splits the text, so an id may itself hold one: "a@b@2000" is the view
            // "a@b" at 2000 ms. A missing value becomes npos and shares the one error message, as
            // do an empty id and a bad time.
            auto at = value(v) ? v.rfind('@') : std::string::npos;
            ScriptedTap tap;
            if (at == std::string::npos || at == 0 || !toNumber(v.substr(at + 1), tap.atMs))
                return fail("--tap needs ID@MS, for example 50@2000");
            tap.viewId = v.substr(0, at);
            o.taps.push_back(tap);
        } else if (a == "--size") {
            if (!value(v) || !toSize(v, o.width, o.height))
                return fail("--size needs WIDTHxHEIGHT, for example 1280x800");
        } else {
            return fail("unknown option '" + a + "'");
        }
    }
    return o;
}

}  // namespace vesk::app
