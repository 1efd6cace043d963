#pragma once

#include "platform/foundation/Log.hpp"

#include <exception>
#include <memory>
#include <string>
#include <utility>

namespace render {

/// A drawing subsystem's renderer, or none when its pipelines cannot be built: the failure is logged
/// as "<what> pipelines failed: <reason>" and the subsystem draws nothing.
template <typename Renderer, typename... Arguments>
std::unique_ptr<Renderer> makeRendererOrLog(const char* what, Arguments&&... arguments) {
    try {
        return std::make_unique<Renderer>(std::forward<Arguments>(arguments)...);
    } catch (const std::exception& error) {
        platform::Log::system(std::string(what) + " pipelines failed: " + error.what());
        return nullptr;
    }
}

} // namespace render
