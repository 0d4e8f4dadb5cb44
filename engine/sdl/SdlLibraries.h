#pragma once
// SDL, SDL_image, SDL_ttf and SDL_mixer are process-wide, but several engines (and a window beside
// an offscreen surface) may live in one process. Each backend holds a lease; the libraries start
// with the first lease and shut down with the last, and each subsystem (video, audio, the mixer's
// device) is opened for as long as some lease asks for it.
#include <string>

namespace vesk::engine::sdl {

class SdlLease {
  public:
    enum Need : unsigned { Core = 0, Video = 1, Audio = 2, Mixer = 4 };

    // Core: SDL itself (no subsystem), SDL_image and SDL_ttf; enough for software rendering.
    // Check ok() afterwards: a subsystem that cannot start leaves the lease empty, with the reason
    // in error().
    explicit SdlLease(unsigned needs = Core);
    ~SdlLease();
    SdlLease(const SdlLease&) = delete;
    SdlLease& operator=(const SdlLease&) = delete;

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }

  private:
    void releaseHeld();

    bool core_ = false;  // holds the libraries
    unsigned held_ = 0;  // the subsystems this lease holds
    bool ok_ = false;
    std::string error_;
};

}  // namespace vesk::engine::sdl
