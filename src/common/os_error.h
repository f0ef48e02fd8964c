#pragma once

#include <string>

namespace lumivane::common {

// An operating-system error as messages show it, in English whatever the
// user's locale: "[Errno 13] Permission denied".
std::string os_error(int err);
// Only the text: "Permission denied".
std::string os_error_text(int err);

} // namespace lumivane::common
