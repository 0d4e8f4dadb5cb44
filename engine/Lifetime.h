#pragma once
// Callbacks that may be called after their owner has gone: a store or HTTP answer, a posted task,
// a payment sheet's answer. The owner keeps a Lifetime and hands out its callbacks through
// `guard`; a guarded callback does nothing once the owner has been destroyed or has ended the
// lifetime (a scene ends it on leaving and renews it at its next entry, so the answers of an
// earlier visit never reach a later one).
#include <memory>
#include <utility>

namespace vesk::engine {

// What a callback keeps of a lifetime: copyable, and it never keeps the owner alive. For a
// callback that must do something else once its owner has gone (put back what it took).
class LifetimeWatch {
  public:
    // Watches nothing: over from the start.
    LifetimeWatch() = default;
    bool over() const { return token_.expired(); }

  private:
    friend class Lifetime;
    explicit LifetimeWatch(std::weak_ptr<const char> token) : token_(std::move(token)) {}
    std::weak_ptr<const char> token_;
};

class Lifetime {
  public:
    Lifetime() = default;
    Lifetime(const Lifetime&) = delete;
    Lifetime& operator=(const Lifetime&) = delete;

    // Every callback guarded so far does nothing from now on; those guarded later run.
    void renew() { token_ = std::make_shared<const char>('\0'); }
    // Every callback guarded so far does nothing, and so will those guarded until `renew`.
    void end() { token_.reset(); }
    bool on() const { return token_ != nullptr; }

    LifetimeWatch watch() const { return LifetimeWatch(token_); }

    // `f`, called with whatever the caller passes, while this lifetime lasts; nothing after.
    template <class F>
    auto guard(F f) const {
        return [watch = watch(), f = std::move(f)](auto&&... args) {
            if (!watch.over()) f(std::forward<decltype(args)>(args)...);
        };
    }

  private:
    std::shared_ptr<const char> token_ = std::make_shared<const char>('\0');
};

}  // namespace vesk::engine
