#include "space/SunCaption.hpp"

namespace space {

SunCaption& SunCaption::shared() {
    static SunCaption caption;
    return caption;
}

void SunCaption::clear() {
    std::lock_guard guard(lock_);
    channel_.clear();
    detail_.clear();
}

std::string SunCaption::channel() const {
    std::lock_guard guard(lock_);
    return channel_;
}

std::string SunCaption::detail() const {
    std::lock_guard guard(lock_);
    return detail_;
}

} // namespace space
