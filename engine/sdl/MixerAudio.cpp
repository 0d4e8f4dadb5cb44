// Sound through SDL_mixer. The game's channels are numbered from 1 (channel 0: any free channel);
// mixer channel n - 1 plays the game's channel n, and the reserved channels are the first ones, so
// a sound played on "any" channel never takes a reserved one.
#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <map>

#include "engine/Engine.h"
#include "engine/sdl/SdlLibraries.h"

namespace vesk::engine {

namespace {

class MixerAudio final : public AudioBackend {
  public:
    MixerAudio(Log& log, std::unique_ptr<sdl::SdlLease> lease)
        : log_(log), lease_(std::move(lease)) {}

    ~MixerAudio() override {
        for (auto& [id, chunk] : chunks_)
            Mix_FreeChunk(chunk);  // halts the channels playing it
    }

    void reserveChannels(int count) override {
        count = std::clamp(count, 0, kMaxChannels);
        ensureChannels(count + kFreeChannels);
        Mix_ReserveChannels(count);
    }

    bool load(SoundId id, const std::string& path) override {
        Mix_Chunk* chunk = Mix_LoadWAV(path.c_str());
        if (!chunk) {
            log_.info("sound not loaded: " + path + ": " + Mix_GetError());
            return false;
        }
        free(id);
        chunks_[id] = chunk;
        return true;
    }

    void play(SoundId id, int channel) override {
        auto it = chunks_.find(id);
        if (it == chunks_.end() || channel > kMaxChannels) return;
        int mixChannel = channel >= 1 ? channel - 1 : -1;
        if (mixChannel >= 0) ensureChannels(mixChannel + 1);
        if (Mix_PlayChannel(mixChannel, it->second, 0) < 0) {
            log_.info(std::string("sound not played: ") + Mix_GetError());
        }
    }

    void stop(int channel) override {
        if (channel > kMaxChannels) return;
        Mix_HaltChannel(channel >= 1 ? channel - 1 : -1);  // 0 or -1: every channel
    }

    void free(SoundId id) override {
        auto it = chunks_.find(id);
        if (it == chunks_.end()) return;
        Mix_FreeChunk(it->second);
        chunks_.erase(it);
    }

  private:
    static constexpr int kMaxChannels = 64;
    static constexpr int kFreeChannels = 8;  // beyond the reserved ones, for "any channel"

    static void ensureChannels(int count) {
        if (Mix_AllocateChannels(-1) < count) Mix_AllocateChannels(count);
    }

    Log& log_;
    std::unique_ptr<sdl::SdlLease> lease_;
    std::map<SoundId, Mix_Chunk*> chunks_;
};

}  // namespace

std::unique_ptr<AudioBackend> makeMixerAudio(Log& log) {
    auto lease = std::make_unique<sdl::SdlLease>(sdl::SdlLease::Mixer);
    if (!lease->ok()) {
        log.info("no sound: " + lease->error());
        return nullptr;
    }
    return std::make_unique<MixerAudio>(log, std::move(lease));
}

}  // namespace vesk::engine
