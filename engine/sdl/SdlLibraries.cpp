#include "engine/sdl/SdlLibraries.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_mixer.h>
#include <SDL_ttf.h>
#include <dlfcn.h>

#include <mutex>

extern "C" {
// ALSA's error handler type: file, line, function, error number, then a printf format.
using AlsaErrorHandler = void (*)(const char*, int, const char*, int, const char*, ...);
using AlsaSetErrorHandler = int (*)(AlsaErrorHandler);
static void dropAlsaMessage(const char*, int, const char*, int, const char*, ...) {}
}

namespace vesk::engine::sdl {

namespace {

// Without a sound card, ALSA prints a dozen lines of its own to the terminal while SDL looks for a
// device; the engine already logs one line saying there is no sound. SDL loads ALSA by itself at
// run time, so the library is looked up the same way, and only when it is there; it stays loaded,
// as SDL keeps using it.
void quietAlsa() {
    static const bool done = [] {
        void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
        if (!alsa) return true;
        auto set = reinterpret_cast<AlsaSetErrorHandler>(dlsym(alsa, "snd_lib_error_set_handler"));
        if (set) set(dropAlsaMessage);
        return true;
    }();
    (void)done;
}

struct Counts {
    std::mutex mutex;
    int core = 0;
    int video = 0;
    int audio = 0;
    int mixer = 0;
};

Counts& counts() {
    static Counts c;
    return c;
}

bool startCore(std::string& error) {
    // Smooth scaling for every texture made from here on; each texture also asks for it itself.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "1");
    if (SDL_Init(0) != 0) {
        error = std::string("SDL: ") + SDL_GetError();
        return false;
    }
    if ((IMG_Init(IMG_INIT_PNG) & IMG_INIT_PNG) == 0) {
        error = std::string("SDL_image: ") + IMG_GetError();
        SDL_Quit();
        return false;
    }
    if (TTF_Init() != 0) {
        error = std::string("SDL_ttf: ") + TTF_GetError();
        IMG_Quit();
        SDL_Quit();
        return false;
    }
    return true;
}

void stopCore() {
    TTF_Quit();
    IMG_Quit();
    SDL_Quit();
}

// Takes one count of a subsystem, starting it when nobody holds it yet.
template <class Start>
bool take(int& count, Start start) {
    if (count == 0 && !start()) return false;
    ++count;
    return true;
}

}  // namespace

SdlLease::SdlLease(unsigned needs) {
    Counts& c = counts();
    std::lock_guard lock(c.mutex);
    if (!take(c.core, [&] { return startCore(error_); })) return;
    core_ = true;

    if ((needs & Mixer) != 0) needs |= Audio;
    ok_ = true;
    if (ok_ && (needs & Video) != 0) {
        ok_ = take(c.video, [&] {
            if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return true;
            error_ = std::string("SDL video: ") + SDL_GetError();
            return false;
        });
        if (ok_) held_ |= Video;
    }
    if (ok_ && (needs & Audio) != 0) {
        ok_ = take(c.audio, [&] {
            quietAlsa();
            if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) return true;
            error_ = std::string("SDL audio: ") + SDL_GetError();
            return false;
        });
        if (ok_) held_ |= Audio;
    }
    if (ok_ && (needs & Mixer) != 0) {
        // The mixer's device is opened once for the whole process; every mixer backend shares it.
        ok_ = take(c.mixer, [&] {
            if (Mix_OpenAudio(44100, MIX_DEFAULT_FORMAT, 2, 1024) == 0) return true;
            error_ = std::string("SDL_mixer: ") + Mix_GetError();
            return false;
        });
        if (ok_) held_ |= Mixer;
    }
    // A lease that failed holds nothing.
    if (!ok_) releaseHeld();
}

SdlLease::~SdlLease() {
    Counts& c = counts();
    std::lock_guard lock(c.mutex);
    releaseHeld();
}

void SdlLease::releaseHeld() {
    Counts& c = counts();
    if ((held_ & Mixer) != 0 && --c.mixer == 0) Mix_CloseAudio();
    if ((held_ & Audio) != 0 && --c.audio == 0) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    if ((held_ & Video) != 0 && --c.video == 0) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    held_ = 0;
    if (core_ && --c.core == 0) stopCore();
    core_ = false;
}

}  // namespace vesk::engine::sdl
