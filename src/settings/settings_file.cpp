#include "settings/settings_file.h"

#include "common/console.h"
#include "settings/settings_writer.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace lumivane::settings {

ReadOutcome read_settings_file(const std::filesystem::path& path) {
    ReadOutcome out;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return out;
    out.found = true;
    if (std::filesystem::is_directory(path, ec)) {
        out.error = "'" + path.string() + "' is a folder, not a file";
        return out;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        out.error = std::string("could not open '") + path.string() + "': " + std::strerror(errno);
        return out;
    }
    std::ostringstream text;
    text << in.rdbuf();
    try {
        Json parsed = parse_settings_text(text.str());
        if (!parsed.is_object()) {
            out.error = "the file does not hold a JSON object";
            return out;
        }
        out.dict = std::move(parsed);
    } catch (const std::exception& e) {
        out.error = e.what();
    }
    return out;
}

Json load_settings(const std::filesystem::path& path, bool announce) {
    ReadOutcome r = read_settings_file(path);
    if (r.error) {
        common::console_line("Failed to load settings: " + *r.error);
        return Json::object();
    }
    if (r.found && announce)
        common::console_line("SUCCESS: Loaded QuickSave settings from " + path.string() + ".");
    return std::move(r.dict);
}

} // namespace lumivane::settings
