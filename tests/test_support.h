#pragma once

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace lumivane::test {

inline std::filesystem::path source_dir() {
    const char* s = std::getenv("LUMIVANE_SOURCE_DIR");
    return s ? std::filesystem::path(s) : std::filesystem::current_path();
}
inline std::filesystem::path binary_dir() {
    const char* s = std::getenv("LUMIVANE_BINARY_DIR");
    return s ? std::filesystem::path(s) : std::filesystem::current_path();
}
// Folder for files a test writes and a person may look at afterwards.
inline std::filesystem::path artifact_dir(const std::string& name) {
    auto p = binary_dir() / "test-artifacts" / name;
    std::filesystem::create_directories(p);
    return p;
}

// A number with `decimals` digits after a point, whatever the locale (the
// toolkit sets the C locale from the user's, and std::to_string follows it).
inline std::string fixed_text(double v, int decimals = 6) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    return std::string(buf, r.ptr);
}

// A fresh temporary folder, removed when the object goes.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                ("lumivane-test-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace lumivane::test
