#pragma once

#include "platform/audio/AudioPlayer.hpp"
#include "platform/audio/VolumeRamp.hpp"
#include "platform/dispatch/Clock.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace testing_support {

/// A player that plays nothing but keeps the media clock's time (so a `VirtualClock` drives it): it
/// ends after its length, then plays again from the start, and records its pauses and stops.
class FakeAudioPlayer final : public platform::AudioPlayer {
public:
    FakeAudioPlayer(std::string name, double length) : name_(std::move(name)), length_(length) {}

    void play() override {
        std::lock_guard guard(lock_);
        update();
        if (!playing_) since_ = platform::mediaTime();
        playing_ = true;
    }
    void pause() override {
        std::lock_guard guard(lock_);
        update();
        playing_ = false;
        ++pauses_;
    }
    void stop() override {
        std::lock_guard guard(lock_);
        update();
        playing_ = false;
        stopped_ = true;
    }
    bool isPlaying() override {
        std::lock_guard guard(lock_);
        update();
        return playing_;
    }
    double duration() override { return length_; }
    double currentTime() override {
        std::lock_guard guard(lock_);
        update();
        return position_;
    }
    double volume() const override {
        std::lock_guard guard(lock_);
        return ramp_.value(platform::mediaTime());
    }
    void setVolume(double volume, double fadeSeconds = 0) override {
        std::lock_guard guard(lock_);
        ramp_ = platform::VolumeRamp::toward(ramp_, volume, platform::mediaTime(), fadeSeconds);
    }

    const std::string& name() const { return name_; }
    int pauses() const {
        std::lock_guard guard(lock_);
        return pauses_;
    }
    bool stopped() const {
        std::lock_guard guard(lock_);
        return stopped_;
    }

private:
    void update() {
        if (!playing_) return;
        const double now = platform::mediaTime();
        position_ += now - since_;
        since_ = now;
        if (position_ >= length_) { // the end: back to the start, not playing
            position_ = 0;
            playing_ = false;
        }
    }

    const std::string name_;
    const double length_;
    mutable std::mutex lock_;
    platform::VolumeRamp ramp_ = platform::VolumeRamp::constant(1);
    bool playing_ = false;
    bool stopped_ = false;
    double position_ = 0;
    double since_ = 0;
    int pauses_ = 0;
};

/// Opens a `FakeAudioPlayer` for any file, named after the file's stem, with the length set for that
/// name (100 s otherwise); names in `broken` do not open. Keeps every player it made, in order.
class FakeAudioBackend final : public platform::AudioBackend {
public:
    std::map<std::string, double> lengths;
    std::set<std::string> broken;

    std::shared_ptr<platform::AudioPlayer> open(const std::filesystem::path& file) override {
        const std::string name = file.stem().string();
        std::lock_guard guard(lock_);
        if (broken.count(name)) return nullptr;
        const auto length = lengths.find(name);
        auto player = std::make_shared<FakeAudioPlayer>(name, length == lengths.end() ? 100.0 : length->second);
        players_.push_back(player);
        return player;
    }

    std::vector<std::shared_ptr<FakeAudioPlayer>> players() const {
        std::lock_guard guard(lock_);
        return players_;
    }
    /// The names of the players opened so far, in order.
    std::vector<std::string> opened() const {
        std::vector<std::string> names;
        for (const auto& player : players()) names.push_back(player->name());
        return names;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::shared_ptr<FakeAudioPlayer>> players_;
};

} // namespace testing_support
