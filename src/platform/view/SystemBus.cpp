/*
 * Connects to the default system bus or, step by step, to a given address, stopping at the first
 * failure.
 */
#include "platform/view/SystemBus.hpp"

#include <systemd/sd-bus.h>

namespace platform {

int openSystemBus(sd_bus** bus, const std::string& address) {
    if (address.empty()) return sd_bus_open_system(bus);
    int r = sd_bus_new(bus);
    if (r >= 0) r = sd_bus_set_address(*bus, address.c_str());
    // A bus daemon, unlike a direct peer, expects the Hello handshake that this turns on.
    if (r >= 0) r = sd_bus_set_bus_client(*bus, 1);
    if (r >= 0) r = sd_bus_start(*bus);
    return r;
}

} // namespace platform
