/*
 * Reports the sender as unavailable and throws when one is requested all the same.
 */
#include "platform/spout_sender.h"

#include <stdexcept>

namespace lumivane::platform {

bool spout_available() {
    return false;
}

std::unique_ptr<SpoutSender> create_spout_sender() {
    throw std::runtime_error("Spout is not available on Linux");
}

} // namespace lumivane::platform
