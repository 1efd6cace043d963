/*
 * Keeps the state of the layer tree and reports changes to it; setters compare first, so storing
 * an equal value reports nothing. Geometry, opacity and tree edits only call
 * Transaction::changed(), while edits to what a layer itself draws go through contentChanged(),
 * which also moves the content revision. Animations stay in a map by key and never write to the
 * model opacity: presentationOpacity() works out the shown value from the time it is given.
 * Parents own their sublayers; the link back up is a raw pointer.
 */
#include "platform/ui/Layer.hpp"

#include "platform/ui/Transaction.hpp"

#include <algorithm>

namespace platform::ui {

namespace {

template <typename T>
void assign(T& field, const T& value) {
    if (field == value) return;
    field = value;
    Transaction::changed();
}

} // namespace

double OpacityAnimation::ease(TimingFunction timing, double t) {
    t = std::clamp(t, 0.0, 1.0);
    switch (timing) {
    case TimingFunction::linear: return t;
    case TimingFunction::easeIn: return t * t * t;
    case TimingFunction::easeOut: return 1 - (1 - t) * (1 - t) * (1 - t);
    // The two cubic halves meet at 0.5: t = 0.25 gives 0.0625 and t = 0.75 gives 0.9375.
    case TimingFunction::easeInEaseOut: return t < 0.5 ? 4 * t * t * t : 1 - 4 * (1 - t) * (1 - t) * (1 - t);
    }
    return t;
}

std::shared_ptr<Layer> Layer::make() { return std::shared_ptr<Layer>(new Layer()); }

Layer::~Layer() {
    // A sublayer held elsewhere outlives its parent, so its raw back pointer must not dangle.
    for (const auto& sub : sublayers_) sub->superlayer_ = nullptr;
}

void Layer::setPosition(Point p) { assign(position_, p); }
void Layer::setAnchorPoint(Point p) { assign(anchorPoint_, p); }
void Layer::setTransform(const AffineTransform& t) { assign(transform_, t); }
// Clamped before the comparison, so setting 1.5 on a layer already at 1 reports nothing.
void Layer::setOpacity(double o) { assign(opacity_, std::clamp(o, 0.0, 1.0)); }
void Layer::setHidden(bool hidden) { assign(hidden_, hidden); }

void Layer::setBounds(Rect r) { assignContent(bounds_, r); }
void Layer::setContentsScale(double s) { assignContent(contentsScale_, s > 0 ? s : 1.0); }
void Layer::setContentsGravity(ContentsGravity g) { assignContent(contentsGravity_, g); }
void Layer::setBackgroundColor(std::optional<Color> color) { assignContent(backgroundColor_, color); }
void Layer::setCornerRadius(double r) { assignContent(cornerRadius_, std::max(r, 0.0)); }
void Layer::setMasksToBounds(bool masks) { assignContent(masksToBounds_, masks); }
void Layer::setShadow(const Shadow& s) { assignContent(shadow_, s); }

void Layer::setContents(std::shared_ptr<const Image> image) {
    // Compares the pointers, not the pixels: another image object with equal pixels still counts
    // as a change.
    if (contents_ == image) return;
    contents_ = std::move(image);
    contentChanged();
}

void Layer::contentChanged() {
    ++contentRevision_;
    Transaction::changed();
}

Rect Layer::frame() const {
    return {position_.x - anchorPoint_.x * bounds_.width, position_.y - anchorPoint_.y * bounds_.height, bounds_.width,
            bounds_.height};
}

void Layer::setFrame(Rect r) {
    setBounds({bounds_.x, bounds_.y, r.width, r.height});
    // Inverts frame(): with the anchor at (0.5, 0.5), a frame at (10, 20) of 100 by 50 puts the
    // position at (60, 45).
    setPosition({r.x + anchorPoint_.x * r.width, r.y + anchorPoint_.y * r.height});
}

void Layer::addSublayer(const std::shared_ptr<Layer>& layer) {
    if (!layer || layer.get() == this) return;
    // Leaves the old parent first, so adding a layer again to the same parent moves it to the end.
    layer->removeFromSuperlayer();
    layer->superlayer_ = this;
    sublayers_.push_back(layer);
    Transaction::changed();
}

void Layer::removeFromSuperlayer() {
    Layer* parent = superlayer_;
    if (!parent) return;
    // Cleared before the erase, which may drop the last reference and destroy this layer; no
    // member may be touched after that.
    superlayer_ = nullptr;
    auto& siblings = parent->sublayers_;
    siblings.erase(std::remove_if(siblings.begin(), siblings.end(), [this](const auto& l) { return l.get() == this; }),
                   siblings.end());
    Transaction::changed();
}

void Layer::addAnimation(OpacityAnimation animation, const std::string& key, double now) {
    if (animation.beginTime <= 0) animation.beginTime = now;
    animations_[key] = animation;
    Transaction::changed();
}

void Layer::removeAnimation(const std::string& key) {
    if (animations_.erase(key)) Transaction::changed();
}

void Layer::removeAllAnimations() {
    if (animations_.empty()) return;
    animations_.clear();
    Transaction::changed();
}

const OpacityAnimation* Layer::animation(const std::string& key) const {
    const auto found = animations_.find(key);
    return found == animations_.end() ? nullptr : &found->second;
}

double Layer::presentationOpacity(double now) const {
    // The animation added last under the latest begin wins, as later animations cover earlier ones.
    const OpacityAnimation* shown = nullptr;
    for (const auto& [key, a] : animations_) {
        // The end is exclusive: begin 10 and duration 2 run up to, but not at, 12.
        const bool running = now >= a.beginTime && now < a.beginTime + a.duration;
        const bool filling = now < a.beginTime && a.fillBackwards;
        // The map is walked in key order, so among equal begin times the greatest key wins.
        if ((running || filling) && (!shown || a.beginTime >= shown->beginTime)) shown = &a;
    }
    if (!shown) return opacity_;
    if (now < shown->beginTime) return shown->from;
    const double t = shown->duration > 0 ? (now - shown->beginTime) / shown->duration : 1;
    return shown->from + (shown->to - shown->from) * OpacityAnimation::ease(shown->timing, t);
}

bool Layer::isAnimating(double now) const {
    // Animations still waiting to begin count too, even without a backwards fill.
    for (const auto& [key, a] : animations_)
        if (now < a.beginTime + a.duration) return true;
    return std::any_of(sublayers_.begin(), sublayers_.end(), [now](const auto& l) { return l->isAnimating(now); });
}

void Layer::drawContents(DrawContext&) const {}

} // namespace platform::ui
