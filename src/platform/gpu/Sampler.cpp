/*
 * Ties a GL sampler name to an object's lifetime, retiring it through the device core on
 * destruction.
 */
#include "platform/gpu/Sampler.hpp"

#include "platform/gpu/detail/DeviceCore.hpp"

namespace gpu {

using detail::ObjectKind;

Sampler::Sampler(std::shared_ptr<detail::DeviceCore> core, uint32_t name, std::string label)
    : core_(std::move(core)), name_(name), label_(std::move(label)) {}

Sampler::~Sampler() { core_->retire(ObjectKind::sampler, name_); }

} // namespace gpu
