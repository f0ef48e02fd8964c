#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane::common {

// Operations by name. Buttons, keyboard shortcuts and the node editor run
// them by id, so whoever offers an operation registers it once and every
// way of triggering it stays the same call.
class CommandRegistry {
public:
    using Handler = std::function<void()>;

    // Throws std::invalid_argument for an empty id or handler, or an id
    // already registered: two owners of one command is a wiring fault.
    void add(std::string id, Handler fn);
    bool has(std::string_view id) const;
    // Runs the handler; false when no command has this id. A handler's
    // exception reaches the caller.
    bool run(std::string_view id) const;
    // Registered ids, sorted.
    std::vector<std::string> ids() const;

private:
    std::map<std::string, Handler, std::less<>> handlers_;
};

} // namespace lumivane::common
