#pragma once

#include "common/outbox.h"

namespace lumivane::camera_control {
using common::Outbox;
} // namespace lumivane::camera_control
