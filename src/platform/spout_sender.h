#pragma once

#include <cstdint>
#include <memory>
#include <string>

// Frame sharing with other programs through a GL texture sender.
namespace lumivane::platform {

class SpoutSender {
public:
    virtual ~SpoutSender() = default;
    virtual void set_sender_name(const std::string& name) = 0;
    virtual void send_image(const std::uint8_t* pixels, int width, int height, unsigned gl_format,
                            bool invert, unsigned host_fbo) = 0;
};

// False on systems without the sender (Linux).
bool spout_available();

// Throws std::runtime_error where the sender is not available.
std::unique_ptr<SpoutSender> create_spout_sender();

} // namespace lumivane::platform
