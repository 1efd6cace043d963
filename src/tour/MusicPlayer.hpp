#pragma once

#include <string>

namespace tour {

/// The tour's background music. This build ships no audio backend and reads no track list, so the
/// player has no tracks and every request leaves it quiet; it keeps the interface the tour calls.
/// Main thread.
class MusicPlayer {
public:
    /// Whether any track can play.
    bool hasTracks() const { return false; }
    /// The world whose tracks qualify.
    void setWorld(const std::string& id, const std::string& group);
    void startSilently() {}
    void play() {}
    void fadeIn() {}
    void pause() {}

    /// Set by the host on views that must stay quiet: no player is ever made.
    bool silenced = false;

    const std::string& worldId() const { return worldId_; }

private:
    std::string worldId_;
    std::string worldGroup_;
};

} // namespace tour
