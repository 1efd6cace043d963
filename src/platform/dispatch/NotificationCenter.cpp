/*
 * Passes posted notifications to the observers registered under the same name. `post` collects
 * matching observers under the centre's lock, then releases it and calls `deliver` directly or
 * through the observer's queue. Each observer has its own lock, removal flag and list of
 * delivering threads, which lets `removeObserver` stop later deliveries and wait for those in
 * progress.
 */
#include "platform/dispatch/NotificationCenter.hpp"

#include <algorithm>
#include <condition_variable>
#include <thread>
#include <vector>

namespace platform {

std::optional<double> Notification::number(const std::string& key) const {
    const auto found = userInfo.find(key);
    if (found == userInfo.end()) return std::nullopt;
    if (const double* value = std::get_if<double>(&found->second)) return *value;
    return std::nullopt;
}

std::optional<std::string> Notification::text(const std::string& key) const {
    const auto found = userInfo.find(key);
    if (found == userInfo.end()) return std::nullopt;
    if (const std::string* value = std::get_if<std::string>(&found->second)) return *value;
    return std::nullopt;
}

// Held by shared pointers, so a queued delivery can still read `removed` after the centre has
// dropped the observer.
struct NotificationCenter::Observer {
    Observer(std::string n, std::optional<DispatchQueue> q, Handler h)
        : name(std::move(n)), queue(std::move(q)), handler(std::move(h)) {}

    const std::string name;
    const std::optional<DispatchQueue> queue;
    const Handler handler;

    std::mutex lock; // guards the fields below
    std::condition_variable finished;
    bool removed = false;
    std::vector<std::thread::id> running; // one entry per delivery in progress
};

NotificationCenter::NotificationCenter() = default;

// Tokens are copied first because `removeObserver` takes `lock_` itself and erases from the map.
NotificationCenter::~NotificationCenter() {
    std::vector<Token> tokens;
    {
        std::lock_guard guard(lock_);
        for (const auto& entry : observers_) tokens.push_back(entry.first);
    }
    for (Token token : tokens) removeObserver(token);
}

NotificationCenter& NotificationCenter::defaultCenter() {
    // Never destroyed: queued deliveries and worker threads may outlive static destruction.
    static NotificationCenter* const center = new NotificationCenter();
    return *center;
}

NotificationCenter& NotificationCenter::distributedCenter() {
    static NotificationCenter* const center = new NotificationCenter();
    return *center;
}

NotificationCenter& NotificationCenter::workspaceCenter() {
    static NotificationCenter* const center = new NotificationCenter();
    return *center;
}

NotificationCenter::Token NotificationCenter::addObserver(std::string name, std::optional<DispatchQueue> queue,
                                                         Handler handler) {
    auto observer = std::make_shared<Observer>(std::move(name), std::move(queue), std::move(handler));
    std::lock_guard guard(lock_);
    // Tokens grow and the map is sorted by them, so iteration follows the order of registration.
    const Token token = nextToken_++;
    observers_.emplace(token, std::move(observer));
    return token;
}

void NotificationCenter::removeObserver(Token token) {
    std::shared_ptr<Observer> observer;
    {
        std::lock_guard guard(lock_);
        const auto found = observers_.find(token);
        if (found == observers_.end()) return;
        observer = std::move(found->second);
        observers_.erase(found);
    }
    // The centre's lock is already released, so a handler being waited for can still post or add
    // observers.
    const auto self = std::this_thread::get_id();
    std::unique_lock guard(observer->lock);
    observer->removed = true;
    // Entries of the calling thread are ignored, however many there are, so a handler can remove
    // its own observer, even from a nested post.
    observer->finished.wait(guard, [&] {
        return std::all_of(observer->running.begin(), observer->running.end(),
                           [&](std::thread::id id) { return id == self; });
    });
}

// Static, so a queued delivery needs the observer and the notification but not the centre.
void NotificationCenter::deliver(const std::shared_ptr<Observer>& observer, const Notification& notification) {
    const auto self = std::this_thread::get_id();
    {
        std::lock_guard guard(observer->lock);
        if (observer->removed) return;
        // Checking `removed` and recording the thread under one lock leaves no gap: a removal
        // either prevents this call or sees it and waits.
        observer->running.push_back(self);
    }
    // A destructor does the bookkeeping, so a handler that throws does not leave its entry behind
    // and block a removal forever.
    struct Finish {
        Observer& observer;
        std::thread::id self;
        ~Finish() {
            {
                std::lock_guard guard(observer.lock);
                // Erases a single entry, since nested deliveries on this thread have one each.
                observer.running.erase(std::find(observer.running.begin(), observer.running.end(), self));
            }
            observer.finished.notify_all();
        }
    } finish{*observer, self};
    observer->handler(notification);
}

void NotificationCenter::post(std::string name, std::any object, Notification::UserInfo userInfo) {
    std::vector<std::shared_ptr<Observer>> targets;
    {
        std::lock_guard guard(lock_);
        for (const auto& [token, observer] : observers_) {
            if (observer->name == name) targets.push_back(observer);
        }
    }
    if (targets.empty()) return;
    // One shared immutable copy serves all targets and outlives this call for those on queues.
    const auto notification = std::make_shared<const Notification>(
        Notification{std::move(name), std::move(object), std::move(userInfo)});
    for (const auto& observer : targets) {
        if (observer->queue) {
            observer->queue->async([observer, notification] { deliver(observer, *notification); });
        } else {
            // Runs before later targets are handled, so a slow handler without a queue delays them
            // and the poster.
            deliver(observer, *notification);
        }
    }
}

} // namespace platform
