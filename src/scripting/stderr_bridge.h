#pragma once

#include <functional>
#include <string_view>

namespace lumivane::scripting {

// Wraps the interpreter's sys.stderr in a writer that passes every text on to
// the stream it replaces and hands it to `record` as well. Does nothing (false)
// when the interpreter is not running or sys.stderr is already such a wrapper,
// so calling it on every crash-monitor tick re-wraps only a replaced stream.
// `record` runs on whichever thread writes, without the GIL.
bool wrap_python_stderr(std::function<void(std::string_view)> record);

} // namespace lumivane::scripting
