#pragma once

#include "settings/controls.h"
#include "settings/json_reader.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane::settings {

inline constexpr const char* quicksave_file_name = "quicksave-settings.json";

struct ReadOutcome {
    Json dict = Json::object();       // empty unless the file held a JSON object
    bool found = false;               // a file exists at the path
    std::optional<std::string> error; // the file cannot be read at all
    std::vector<UnreadableValue> bad; // values that read as null (see read_json_text)
};

// Reads and parses a settings file, a profile or "cam_config.json" (the one
// reader of these files). Never throws; prints nothing.
ReadOutcome read_settings_file(const std::filesystem::path& path);

// One console line per value of `r.bad`: `prefix` "\"<key>\" <why>; using its default".
void report_unreadable_values(const ReadOutcome& r, std::string_view prefix);

// The start-up load: the dictionary of the file, or an empty one. A failure
// prints "Failed to load settings: " and the error; with `announce`, a
// successful read prints "SUCCESS: Loaded QuickSave settings from <path>."
// after one line for each value that could not be read (start-up reads the
// file twice and names such a value once).
Json load_settings(const std::filesystem::path& path, bool announce);

// A profile the user chose: its dictionary, each value that could not be
// read reported with `prefix`. Throws std::runtime_error with the reason when
// the file cannot be read or does not hold a JSON object.
Json read_settings_document(const std::filesystem::path& path, std::string_view prefix);

// Before a new file is written at `path`: an existing file there that cannot
// be read (and holds more than blanks) is renamed to `path` + ".unreadable"
// (".unreadable.2" and on when that is taken), with one console line, so
// nothing a user saved is lost. Returns the new name, or nullopt when nothing
// had to move. Throws std::runtime_error when the file cannot be moved.
std::optional<std::filesystem::path> set_aside_unreadable(const std::filesystem::path& path);

} // namespace lumivane::settings
