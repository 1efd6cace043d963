#include "tour/MusicPlayer.hpp"

namespace tour {

void MusicPlayer::setWorld(const std::string& id, const std::string& group) {
    worldId_ = id;
    worldGroup_ = group;
}

} // namespace tour
