#pragma once

#include <memory>
#include <utility>

namespace platform {

/// Wraps `fn` so that it runs only while `owner` is still alive: the returned callable locks the weak
/// reference and, when that succeeds, calls `fn(owner&, args...)` with the owner kept alive for the
/// call; otherwise it does nothing. For work queued on behalf of an object that may be released
/// before the work runs:
///
///     queue.async(platform::weakly(weak_from_this(), [](Loader& self) { self.finish(); }));
template <class T, class F>
auto weakly(std::weak_ptr<T> owner, F fn) {
    return [owner = std::move(owner), fn = std::move(fn)](auto&&... args) mutable {
        if (std::shared_ptr<T> strong = owner.lock()) fn(*strong, std::forward<decltype(args)>(args)...);
    };
}

/// Same, from a strong reference that the wrapper does not keep.
template <class T, class F>
auto weakly(const std::shared_ptr<T>& owner, F fn) {
    return weakly(std::weak_ptr<T>(owner), std::move(fn));
}

} // namespace platform
