// Placeholder until the libcurl backend lands.
#include "engine/Engine.h"

namespace vesk::engine {
std::unique_ptr<Http> makeCurlHttp(Log&) {
    return nullptr;
}
}  // namespace vesk::engine
