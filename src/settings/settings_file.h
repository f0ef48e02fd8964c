#pragma once

#include "settings/lenient_reader.h"

#include <filesystem>
#include <optional>
#include <string>

namespace lumivane::settings {

inline constexpr const char* quicksave_file_name = "quicksave-settings.json";

struct ReadOutcome {
    Json dict = Json::object(); // empty unless the file held a JSON object
    bool found = false;         // a file exists at the path
    std::optional<std::string> error;
};

// Reads and parses a settings file. Never throws; prints nothing.
ReadOutcome read_settings_file(const std::filesystem::path& path);

// The start-up load: the dictionary of the file, or an empty one. A failure
// prints "Failed to load settings: " and the error; with `announce`, a
// successful read prints "SUCCESS: Loaded QuickSave settings from <path>.".
Json load_settings(const std::filesystem::path& path, bool announce);

} // namespace lumivane::settings
