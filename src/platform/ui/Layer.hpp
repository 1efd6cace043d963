#pragma once

#include "platform/draw/Color.hpp"
#include "platform/ui/Animation.hpp"
#include "platform/view/Geometry.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class DrawContext;
class Image;
} // namespace platform

namespace platform::ui {

/// A 2D affine transform (x' = a x + c y + tx, y' = b x + d y + ty).
struct AffineTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static AffineTransform scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    static AffineTransform translation(double dx, double dy) { return {1, 0, 0, 1, dx, dy}; }
    bool isIdentity() const { return *this == AffineTransform{}; }
    bool operator==(const AffineTransform&) const = default;
};

/// How a layer's image fills its bounds.
enum class ContentsGravity { resize, center, resizeAspect, resizeAspectFill, topLeft };

struct Shadow {
    Color color = Color::black();
    double opacity = 0; // 0: no shadow
    double radius = 3;
    Point offset{0, 3}; // points, y down
    bool operator==(const Shadow&) const = default;
};

/// A node of the overlay's retained layer tree: geometry in its superlayer's points with a top-left
/// origin and y down, an image or drawn contents, opacity, a background and a shadow. Changes never
/// animate; opacity animates only through explicit animations. The tree is drawn by the compositor
/// after the frame is rendered. Main thread.
class Layer : public std::enable_shared_from_this<Layer> {
public:
    static std::shared_ptr<Layer> make();
    virtual ~Layer();

    Point position() const { return position_; }
    void setPosition(Point p);
    /// The point of the bounds (as fractions) that sits at `position`; (0.5, 0.5) by default.
    Point anchorPoint() const { return anchorPoint_; }
    void setAnchorPoint(Point p);
    Rect bounds() const { return bounds_; }
    void setBounds(Rect r);
    /// The rectangle the layer covers in its superlayer (without the transform).
    Rect frame() const;
    void setFrame(Rect r);
    const AffineTransform& transform() const { return transform_; }
    void setTransform(const AffineTransform& t);

    const std::shared_ptr<const Image>& contents() const { return contents_; }
    void setContents(std::shared_ptr<const Image> image);
    /// Pixels per point of the contents; an image's own scale is used when it carries one.
    double contentsScale() const { return contentsScale_; }
    void setContentsScale(double scale);
    ContentsGravity contentsGravity() const { return contentsGravity_; }
    void setContentsGravity(ContentsGravity g);

    double opacity() const { return opacity_; }
    void setOpacity(double o);
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden);
    const std::optional<Color>& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::optional<Color> color);
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double r);
    bool masksToBounds() const { return masksToBounds_; }
    void setMasksToBounds(bool masks);
    const Shadow& shadow() const { return shadow_; }
    void setShadow(const Shadow& s);

    void addSublayer(const std::shared_ptr<Layer>& layer);
    void removeFromSuperlayer();
    const std::vector<std::shared_ptr<Layer>>& sublayers() const { return sublayers_; }
    Layer* superlayer() const { return superlayer_; }

    /// Adds (or replaces) the opacity animation under `key`; a begin time of 0 or less starts it at `now`.
    void addAnimation(OpacityAnimation animation, const std::string& key, double now);
    void removeAnimation(const std::string& key);
    void removeAllAnimations();
    const OpacityAnimation* animation(const std::string& key) const;
    /// The opacity on screen at `now` (media time): the running animation's value, else the model.
    double presentationOpacity(double now) const;
    /// An animation of this layer or below still changes the picture at `now` or later.
    bool isAnimating(double now) const;

    /// Draws what the layer shows besides its image and background, in its bounds' points. Subclasses.
    virtual void drawContents(DrawContext& context) const;
    /// Whether `drawContents` draws anything (shape and text layers), which stays inside the bounds.
    virtual bool drawsContents() const { return false; }

    /// Moves whenever what the layer itself draws changes (its image, background, shadow, bounds or
    /// drawn contents), not when it only moves, fades or changes its sublayers: the compositor keeps
    /// the layer's texture while it stays.
    std::uint64_t contentRevision() const { return contentRevision_; }

protected:
    Layer() = default;
    /// Subclasses: what `drawContents` draws changed.
    void contentChanged();
    /// Sets a field of what the layer draws, noting a change only when the value differs.
    template <typename T>
    void assignContent(T& field, const T& value) {
        if (field == value) return;
        field = value;
        contentChanged();
    }

private:
    Point position_;
    Point anchorPoint_{0.5, 0.5};
    Rect bounds_;
    AffineTransform transform_;
    std::shared_ptr<const Image> contents_;
    double contentsScale_ = 1;
    ContentsGravity contentsGravity_ = ContentsGravity::resize;
    double opacity_ = 1;
    bool hidden_ = false;
    std::optional<Color> backgroundColor_;
    double cornerRadius_ = 0;
    bool masksToBounds_ = false;
    Shadow shadow_;
    std::vector<std::shared_ptr<Layer>> sublayers_;
    Layer* superlayer_ = nullptr;
    std::map<std::string, OpacityAnimation> animations_;
    std::uint64_t contentRevision_ = 0;
};

} // namespace platform::ui
