#pragma once

#include <cstdint>
#include <memory>
#include <optional>

namespace platform {
class View;
}

namespace tour {

/// The tour's hold on its host: the view it draws into (held weakly), the host generation, which
/// every teardown moves on so that a renderer built for an earlier host is dropped on arrival, the
/// generation a renderer is being built for, and when the attach began. Main thread.
class Attachment {
public:
    std::shared_ptr<platform::View> view() const { return view_.lock(); }
    void setView(const std::shared_ptr<platform::View>& view) { view_ = view; }
    void forgetView() { view_.reset(); }

    std::uint64_t generation() const { return generation_; }
    /// The host lets go (a teardown): what is being built for it is no longer wanted.
    void end() { ++generation_; }

    /// A renderer is being built for the current host.
    bool building() const { return buildingFor_ == generation_; }
    /// A renderer is to be built for the current host; returns its generation.
    std::uint64_t startBuilding() {
        buildingFor_ = generation_;
        return generation_;
    }
    /// The renderer built for `generation` arrived: whether that host is still the current one.
    bool built(std::uint64_t generation);

    void markStart(double now) { startedAt_ = now; }
    /// When the first attach of the current renderer began, in seconds since the process started: a
    /// real time, which a virtual clock's jumps over background waits do not stretch.
    double startedAt() const { return startedAt_; }

private:
    std::weak_ptr<platform::View> view_;
    std::uint64_t generation_ = 0;
    std::optional<std::uint64_t> buildingFor_;
    double startedAt_ = 0;
};

} // namespace tour
