#include "platform/gpu/WindowSurface.hpp"

#include "platform/gpu/Texture.hpp"
#include "platform/gpu/detail/DeviceCore.hpp"
#include "platform/gpu/detail/Gl.hpp"
#include "platform/gpu/detail/MainState.hpp"
#include "platform/gpu/detail/ReadyFence.hpp"

#include <cassert>
#include <utility>

namespace gpu {

WindowSurface::WindowSurface(std::shared_ptr<detail::DeviceCore> core, void* surface)
    : core_(std::move(core)), surface_(surface) {
    ++core_->windowSurfaces;
}

WindowSurface::~WindowSurface() {
    assert(core_->onMainThread() && "window surfaces are released on the main thread");
    // A swap still due may be this surface's.
    core_->finishDeferredFrame();
    --core_->windowSurfaces;
    core_->makeCurrent();
    if (readFramebuffer_) glDeleteFramebuffers(1, &readFramebuffer_);
    core_->backend->destroySurface(surface_);
}

bool WindowSurface::present(const Texture& texture) {
    assert(core_->onMainThread() && "presentation runs on the main thread");
    detail::DeviceCore& core = *core_;
    core.setMainSurface(surface_);
    if (!intervalAsked_) {
        intervalAsked_ = true;
        waitsForRefresh_ = core.backend->setSwapInterval(1);
    }
    uint32_t w = 0, h = 0;
    if (!core.backend->surfaceSize(surface_, w, h)) return false;
    if (w > 0 && h > 0 && texture.textureType() == TextureType::type2D) {
        detail::DeviceCore::awaitReady(texture.readyFence());
        if (!readFramebuffer_) {
            glCreateFramebuffers(1, &readFramebuffer_);
            glObjectLabel(GL_FRAMEBUFFER, readFramebuffer_, -1, "presentation source");
        }
        glNamedFramebufferTexture(readFramebuffer_, GL_COLOR_ATTACHMENT0, texture.glName(), 0);
        glNamedFramebufferReadBuffer(readFramebuffer_, GL_COLOR_ATTACHMENT0);
        // Blits obey the scissor test and the colour mask of draw buffer 0.
        detail::MainState& m = *core.main;
        m.setCapability(GL_SCISSOR_TEST, m.scissorTest, false);
        if (m.blend[0].mask != 15) {
            glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            m.blend[0].mask = 15;
        }
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        m.drawFramebuffer = 0;
        // A context first made current without a surface draws to no buffer of the default
        // framebuffer until told.
        glNamedFramebufferDrawBuffer(0, GL_BACK);
        // The bytes go over unchanged: sRGB texels are already encoded as the screen shows them.
        glDisable(GL_FRAMEBUFFER_SRGB);
        const bool same = texture.width() == w && texture.height() == h;
        glBlitNamedFramebuffer(readFramebuffer_, 0, 0, 0, GLint(texture.width()), GLint(texture.height()), 0,
                               GLint(h), GLint(w), 0, GL_COLOR_BUFFER_BIT, same ? GL_NEAREST : GL_LINEAR);
        glEnable(GL_FRAMEBUFFER_SRGB);
        glNamedFramebufferTexture(readFramebuffer_, GL_COLOR_ATTACHMENT0, 0, 0);
    }
    // A CPU rasteriser's swap waits inside the driver until the frame is drawn: while the end of the
    // frame's command buffer is still due, the swap follows it, and the main thread goes on meanwhile.
    if (core.cpuRasterizer && core.deferredFrame) {
        core.deferredFrame = [end = std::move(core.deferredFrame), this] {
            end();
            if (!swapWhenDrawn()) deferredSwapFailed_ = true;
        };
        return !std::exchange(deferredSwapFailed_, false);
    }
    return swapWhenDrawn();
}

bool WindowSurface::swapWhenDrawn() {
    detail::DeviceCore& core = *core_;
    core.setMainSurface(surface_);
    // The frame may take seconds: the wait is made here rather than inside the driver's swap, and gives
    // up (nothing more is shown) once the program is ending.
    if (core.cpuRasterizer && !core.awaitIssuedWork()) return true;
    return core.backend->swapBuffers(surface_);
}

std::optional<double> WindowSurface::lastRefresh() const { return core_->backend->lastRefresh(surface_); }

} // namespace gpu
