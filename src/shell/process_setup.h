#pragma once

#include <functional>
#include <optional>
#include <string>

// Everything the process does before the main window exists.
namespace lumivane::shell {

inline constexpr int sliderheight = 8;
inline constexpr int labelheight = 19;

struct ProcessInfo {
    bool IS_COMPILED_EXE = false;
    std::string exe_dir;
    std::string internal_dir; // packaged mode only
    std::string bundle_dir;   // packaged mode only
    std::string onnx_ver = "1.17.0";
    std::string target_cuda;
    std::string target_cudnn;
    std::optional<std::string> active_cuda;
    std::optional<std::string> active_cudnn;
};

// Values computed by the start-up sequence; read-only afterwards.
const ProcessInfo& process_info();

// Step 1: thread-pool sizes, log thresholds and capture switches.
void apply_environment();

// Step 3: per-monitor awareness, system awareness only when the first call
// cannot be made at all. Returns 2, 1 or 0 for the awareness that was asked for.
int apply_dpi_awareness(const std::function<bool()>& per_monitor,
                        const std::function<bool()>& system);

struct CudaFolders {
    std::string target_cuda;
    std::string target_cudnn;
};
// Step 10: folders chosen by a prefix test on the runtime version.
CudaFolders choose_cuda_folders(const std::string& onnx_ver, bool windows_layout = false);

struct SearchPaths {
    std::string path;                     // new "PATH"
    std::optional<std::string> cuda_path; // new "CUDA_PATH"; nullopt: leave as inherited
};
// Steps 12 and 13 for the folders that exist.
SearchPaths compose_search_paths(const std::optional<std::string>& active_cuda,
                                 const std::optional<std::string>& active_cudnn,
                                 const std::optional<std::string>& inherited_path, char sep);
// Step 18, packaged mode: the bundle folder first.
std::string packaged_path(const std::string& bundle_dir,
                          const std::optional<std::string>& current_path, char sep);

// Runs steps 1 to 18 of the start-up sequence (the theme, step 19, needs the
// application object: see theme.h). `exists` answers whether a folder exists.
void run_startup_sequence(const std::function<bool(const std::string&)>& exists = {});

// A file shipped with the program: the bundle folder when there is one,
// otherwise the current working directory. Never checks the file.
std::string resource_path(const std::string& relative_path);
// Same rule with explicit inputs, for tests.
std::string resource_path_in(const std::string& bundle_dir, const std::string& cwd,
                             const std::string& relative_path);

} // namespace lumivane::shell
