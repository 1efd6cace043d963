#pragma once

#include <mutex>
#include <string>

namespace space {

/// The caption of the Sun view (channel and detail) that the overlay shows. Main thread.
class SunCaption {
public:
    static SunCaption& shared();

    /// Publishes an empty caption; called on every frame that shows neither the Sun nor a space scene.
    void clear();

    std::string channel() const;
    std::string detail() const;

private:
    mutable std::mutex lock_;
    std::string channel_;
    std::string detail_;
};

} // namespace space
