#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>

// Set-up's stamp beside the converted models: "VERSION", its first line the
// converter and package versions, then one "<sha-256>  <file>" line per model
// (sha256sum's format), so a damaged or altered model is never loaded.
namespace lumivane::tracking::landmarks {

inline constexpr const char* model_stamp_file = "VERSION";

// The file's SHA-256 in lower-case hex; throws std::runtime_error when it
// cannot be read.
std::string sha256_hex(const std::filesystem::path& file);

// Throws std::runtime_error with a one-line reason naming the first of `files`
// in `folder` that is missing, has no checksum in the stamp or does not match it.
void check_model_stamp(const std::filesystem::path& folder,
                       std::initializer_list<const char*> files);

} // namespace lumivane::tracking::landmarks
