#pragma once

namespace gpu {

/// Marks a stretch of background work on a worker context (building pipelines, in the layer's build
/// threads or on a caller's own queue). While any such stretch runs on another thread, no device lets
/// its contexts go and the process exit waits (up to ten seconds): the software driver shares one
/// screen between all contexts, and tearing contexts down under a compile or link corrupts it. Once the
/// process exits no new stretch starts: the token is then false and the work must be skipped.
class BackgroundBuild {
public:
    BackgroundBuild();
    ~BackgroundBuild();
    BackgroundBuild(const BackgroundBuild&) = delete;
    BackgroundBuild& operator=(const BackgroundBuild&) = delete;
    /// Whether the work may run (the process is not exiting).
    explicit operator bool() const { return started_; }

private:
    bool started_ = false;
};

} // namespace gpu
