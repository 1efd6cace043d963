#pragma once

#include "platform/dispatch/DispatchQueue.hpp"

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace platform {

/// One posted notification.
///
/// `object` is a `std::any`: empty when the poster gives none, otherwise whatever value the poster
/// and its observers agree on (an enumeration value, a pointer used as a tag, a string ...); observers
/// read it with `std::any_cast<T>(&notification.object)`, which yields null for another type.
/// `userInfo` maps keys to numbers or texts.
struct Notification {
    using Value = std::variant<double, std::string>;
    using UserInfo = std::map<std::string, Value>;

    std::string name;
    std::any object;
    UserInfo userInfo;

    /// The number or text under `key`; empty when the key is absent or holds the other kind.
    std::optional<double> number(const std::string& key) const;
    std::optional<std::string> text(const std::string& key) const;
};

/// Delivers posted notifications to the observers of their name.
///
/// Guarantees: once `removeObserver` has returned, that observer's handler is never called again,
/// also for posts that were already queued for it (they are checked at delivery), and no call of it is
/// still running, on any thread; `removeObserver` waits for deliveries in progress. The one exception:
/// a handler that removes its own observer does not wait for itself. A handler must therefore not
/// block on a thread that may be removing it.
///
/// All operations may be called from any thread. Handlers run outside the centre's lock, so they may
/// post, add and remove observers. Observers of one name are called in the order they were added.
class NotificationCenter {
public:
    using Token = std::uint64_t;
    using Handler = std::function<void(const Notification&)>;

    NotificationCenter();
    /// Removes every observer, waiting for deliveries in progress.
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    /// The process's centre for its own notifications.
    static NotificationCenter& defaultCenter();
    /// The centre for notifications that, on a desktop, come from other programs (the screen-saver
    /// host's stop notifications); within this process it behaves like the default centre.
    static NotificationCenter& distributedCenter();
    /// The centre of the desktop's own events: the displays' sleep and wake, the system's sleep.
    static NotificationCenter& workspaceCenter();

    /// Calls `handler` for every post of `name`: on `queue`, or synchronously on the posting thread
    /// when `queue` is `std::nullopt`. Returns the token for `removeObserver` (never 0).
    Token addObserver(std::string name, std::optional<DispatchQueue> queue, Handler handler);
    /// Unknown, zero or already removed tokens are ignored.
    void removeObserver(Token token);

    void post(std::string name, std::any object = {}, Notification::UserInfo userInfo = {});

private:
    struct Observer;
    static void deliver(const std::shared_ptr<Observer>& observer, const Notification& notification);

    std::mutex lock_; // guards the fields below
    std::map<Token, std::shared_ptr<Observer>> observers_;
    Token nextToken_ = 1;
};

} // namespace platform
