/*
 * Keeps a list of loaded sounds and a record of played ones, and leaves the sound itself to a
 * backend. Loading gives an id, and play and free act only on ids still in the list. Each play is
 * stamped with the time last handed to setNow.
 */
#include "engine/Audio.h"

#include <algorithm>

#include "engine/Platform.h"

namespace vesk::engine {

namespace {
class SilentAudio final : public AudioBackend {
  public:
    void reserveChannels(int) override {}
    // Reports success, so without sound output load() still gives usable ids and play() still
    // records.
    bool load(SoundId, const std::string&) override { return true; }
    void play(SoundId, int) override {}
    void stop(int) override {}
    void free(SoundId) override {}
};
}  // namespace

std::unique_ptr<AudioBackend> makeSilentAudio() {
    return std::make_unique<SilentAudio>();
}

// A null backend is replaced here, because the other methods call backend_ without checking it.
Audio::Audio(std::unique_ptr<AudioBackend> backend)
    : backend_(backend ? std::move(backend) : makeSilentAudio()) {}

Audio::~Audio() {
    freeAll();
}

void Audio::reserveChannels(int count) {
    reserved_ = std::max(count, 0);
    backend_->reserveChannels(reserved_);
}

SoundId Audio::load(const std::string& file) {
    auto path = assetPath(file);
    if (path.empty()) return 0;
    // The id is used up even when the backend refuses the file, so the next load gets a different
    // one.
    SoundId id = next_++;
    if (!backend_->load(id, path.string())) return 0;
    loaded_.push_back(Loaded{id, file});
    return id;
}

void Audio::play(SoundId id, int channel) {
    auto it =
        std::find_if(loaded_.begin(), loaded_.end(), [id](const Loaded& l) { return l.id == id; });
    if (it == loaded_.end()) return;
    played_.push_back(PlayedSound{now_, it->file, channel});
    backend_->play(id, channel);
}

void Audio::stop(int channel) {
    backend_->stop(channel);
}

void Audio::free(SoundId id) {
    auto it =
        std::find_if(loaded_.begin(), loaded_.end(), [id](const Loaded& l) { return l.id == id; });
    if (it == loaded_.end()) return;
    backend_->free(id);
    loaded_.erase(it);
}

void Audio::freeAll() {
    for (const auto& l : loaded_)
        backend_->free(l.id);
    loaded_.clear();
}

std::size_t Audio::loadedCount() const {
    return loaded_.size();
}

}  // namespace vesk::engine
