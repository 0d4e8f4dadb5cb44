#include "engine/ImageSize.h"

#include <SDL.h>
#include <SDL_image.h>

#include <map>
#include <mutex>

#include "engine/Platform.h"

namespace vesk::engine {

std::optional<ImageSize> imageSize(const std::string& file) {
    // Several engines may share one process (and its threads), so the remembered sizes are
    // guarded.
    static std::mutex mutex;
    static std::map<std::string, std::optional<ImageSize>> known;
    std::lock_guard lock(mutex);
    if (auto it = known.find(file); it != known.end()) return it->second;
    std::optional<ImageSize> size;
    std::filesystem::path path = assetPath(file);
    if (!path.empty()) {
        if (SDL_Surface* loaded = IMG_Load(path.string().c_str())) {
            if (loaded->w > 0 && loaded->h > 0) size = ImageSize{loaded->w, loaded->h};
            SDL_FreeSurface(loaded);
        }
    }
    known[file] = size;
    return size;
}

}  // namespace vesk::engine
