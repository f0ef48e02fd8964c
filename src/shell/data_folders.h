#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// The intro window's text, shipped with the program.
inline constexpr const char* intro_text_file_name = "Intro_Read_Me_Beta101.txt";

// Folders that hold the texts shipped with the program, in search order: the
// copy the build places next to the program, the installed resource folder,
// the data folder of the resources (the bundle or the working directory) and
// the source tree's.
std::vector<std::filesystem::path> shipped_text_folders();

// A shipped text: the data folder's own copy when it has one, otherwise the
// first of `folders` that holds it. When none does, the data folder's path,
// so the message about the missing file names where it was expected.
std::filesystem::path find_shipped_text(const std::filesystem::path& appdata_path,
                                        const std::string& name,
                                        const std::vector<std::filesystem::path>& folders);

} // namespace lumivane::shell
