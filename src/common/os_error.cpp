#include "common/os_error.h"

#include <cstring>
#include <locale.h>

namespace lumivane::common {

std::string os_error_text(int err) {
    // strerror follows LC_MESSAGES; the C locale's texts are the English ones.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (c_locale)
        return strerror_l(err, c_locale);
    return std::strerror(err);
}

std::string os_error(int err) {
    return "[Errno " + std::to_string(err) + "] " + os_error_text(err);
}

} // namespace lumivane::common
