#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// Where the program keeps its files.
namespace lumivane::shell {

struct DataFolders {
    std::filesystem::path base;
    std::filesystem::path appdata_path;        // "Lumivane_Data"
    std::filesystem::path snapshots_path;      // "Lumivane_Snapshots"
    std::filesystem::path custom_filters_path; // "Custom_Filters" in appdata_path
};

// The folder of the executable when it is writable (a build tree, a portable
// install), otherwise $XDG_DATA_HOME/Lumivane, by default ~/.local/share/Lumivane.
// `env` reads an environment variable.
std::filesystem::path
choose_base_folder(const std::filesystem::path& exe_dir,
                   const std::function<std::optional<std::string>(const char*)>& env = {});

// Fills every path from `base` and creates the data and snapshot folders.
// Throws std::filesystem::filesystem_error when a folder cannot be created.
DataFolders create_data_folders(const std::filesystem::path& base);

// Creates the filter-script folder. Throws like create_data_folders.
void create_filter_folder(const DataFolders& folders);

// Writes the example filter script when the folder has none; an existing one,
// edited or not, is left alone. Returns true when it was written. Throws when
// the file cannot be written.
bool ensure_example_filter(const std::filesystem::path& custom_filters_path);

} // namespace lumivane::shell
