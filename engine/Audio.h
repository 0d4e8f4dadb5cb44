#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vesk::engine {

using SoundId = std::uint32_t;

struct PlayedSound {
    double timeMs;
    std::string file;
    int channel;
};

// Where the sound really goes: SDL_mixer in the window, nowhere in headless mode.
class AudioBackend {
  public:
    virtual ~AudioBackend() = default;
    virtual void reserveChannels(int count) = 0;
    virtual bool load(SoundId id, const std::string& path) = 0;
    virtual void play(SoundId id, int channel) = 0;
    virtual void stop(int channel) = 0;  // -1 stops every channel
    virtual void free(SoundId id) = 0;
};

// Sound effects by file name on numbered channels. Every play is also recorded (with the clock's
// time), so tests can check which sounds the game played and when.
class Audio {
  public:
    explicit Audio(std::unique_ptr<AudioBackend> backend);
    ~Audio();

    void reserveChannels(int count);
    int reservedChannels() const { return reserved_; }
    // 0 when the file cannot be found or loaded.
    SoundId load(const std::string& file);
    void play(SoundId id, int channel);
    void stop(int channel);
    void stopAll() { stop(-1); }
    void free(SoundId id);
    void freeAll();
    std::size_t loadedCount() const;

    const std::vector<PlayedSound>& played() const { return played_; }
    void clearPlayed() { played_.clear(); }
    void setNow(double nowMs) { now_ = nowMs; }

  private:
    struct Loaded {
        SoundId id;
        std::string file;
    };
    std::unique_ptr<AudioBackend> backend_;
    std::vector<Loaded> loaded_;
    std::vector<PlayedSound> played_;
    SoundId next_ = 1;
    int reserved_ = 0;
    double now_ = 0;
};

// A backend that plays nothing (headless mode, or a machine without a sound card).
std::unique_ptr<AudioBackend> makeSilentAudio();

}  // namespace vesk::engine
