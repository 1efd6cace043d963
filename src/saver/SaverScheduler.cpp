/*
 * Runs the saver's deferred work on the main dispatch queue and takes its time from the media
 * clock. Delayed and repeated work share one scheme: a token is handed to the caller and checked
 * when the delay is over, so cancelling removes nothing from the queue but makes the pending call
 * do nothing.
 */
#include "saver/SaverScheduler.hpp"

#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/DispatchQueue.hpp"

namespace saver {
namespace {

class MainScheduler final : public SaverScheduler {
public:
    double now() const override { return platform::mediaTime(); }

    void async(std::function<void()> work) override { platform::DispatchQueue::main().async(std::move(work)); }

    std::shared_ptr<Work> after(double seconds, std::function<void()> work) override {
        auto token = std::make_shared<Work>();
        // The closure owns the token too, so the work still runs when the caller drops the
        // returned one; only `cancel()` stops it.
        platform::DispatchQueue::main().asyncAfter(seconds, [token, work = std::move(work)] {
            if (!token->cancelled()) work();
        });
        return token;
    }

    std::shared_ptr<Work> every(double seconds, std::function<void()> work) override {
        auto token = std::make_shared<Work>();
        arm(seconds, std::weak_ptr<Work>(token), std::make_shared<std::function<void()>>(std::move(work)));
        return token;
    }

private:
    // The repetition holds its work only weakly through the token: once the owner lets go of the token
    // (or cancels it) nothing more runs.
    static void arm(double seconds, std::weak_ptr<Work> token, std::shared_ptr<std::function<void()>> work) {
        platform::DispatchQueue::main().asyncAfter(seconds, [seconds, token, work] {
            const auto alive = token.lock();
            if (!alive || alive->cancelled()) return;
            (*work)();
            // Armed again only after the work has returned, so runs never overlap and a slow run
            // delays the next.
            arm(seconds, token, work);
        });
    }
};

} // namespace

SaverScheduler& SaverScheduler::main() {
    static MainScheduler scheduler;
    return scheduler;
}

} // namespace saver
