#pragma once

#include <string>

struct sd_bus;

namespace platform {

/// Opens `*bus` on the system bus, or on the bus at `address` when one is given (tests run a private
/// bus daemon); sd-bus's result: negative on failure.
int openSystemBus(sd_bus** bus, const std::string& address);

} // namespace platform
