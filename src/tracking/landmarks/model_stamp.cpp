/*
 * Compares model files with the SHA-256 sums recorded beside them. check_model_stamp reads the
 * stamp once into a map, then takes the requested files in order and stops at the first one that
 * fails. Each file is hashed afresh from disk on every call, so the cost grows with the size of
 * the models.
 */
#include "landmarks/model_stamp.h"

#include <openssl/evp.h>

#include <array>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace lumivane::tracking::landmarks {

namespace {

// File name -> checksum from the stamp's lines after the first.
std::map<std::string, std::string> stamped_sums(const std::filesystem::path& stamp) {
    std::map<std::string, std::string> sums;
    // A stamp that cannot be opened gives an empty map, so the first file present is then reported
    // as having no checksum.
    std::ifstream in(stamp);
    std::string line;
    std::getline(in, line); // the versions
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string sum, name;
        // A SHA-256 is 32 bytes, hence 64 hex digits; lines of another form are skipped. The
        // leading '*' is sha256sum's mark for binary mode, not part of the name. With emplace the
        // first line for a name wins.
        if (fields >> sum >> name && sum.size() == 64)
            sums.emplace(name.front() == '*' ? name.substr(1) : name, sum);
    }
    return sums;
}

} // namespace

std::string sha256_hex(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error(file.filename().string() + " cannot be read");
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || !EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr))
        throw std::runtime_error("SHA-256 is not available");
    std::array<char, 1 << 16> buffer;
    while (in) {
        in.read(buffer.data(), buffer.size());
        // The last read usually comes up short and ends the loop, yet its bytes still count: a
        // file of 70000 bytes is hashed as 65536 and then 4464.
        if (in.gcount() > 0)
            EVP_DigestUpdate(ctx.get(), buffer.data(), std::size_t(in.gcount()));
    }
    if (in.bad())
        throw std::runtime_error(file.filename().string() + " cannot be read");
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &size);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        // High half first, so the byte 0x3a becomes "3a".
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

void check_model_stamp(const std::filesystem::path& folder,
                       std::initializer_list<const char*> files) {
    const auto stamp = folder / model_stamp_file;
    const auto sums = stamped_sums(stamp);
    for (const char* f : files) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(folder / f, ec))
            throw std::runtime_error(std::string(f) + " not found in " + folder.string());
        const auto it = sums.find(f);
        if (it == sums.end())
            throw std::runtime_error(std::string(f) + " has no checksum in " + stamp.string() +
                                     " (scripts/setup converts the models again)");
        // The texts are compared exactly, so the stamp's digits must be lower case as well.
        if (sha256_hex(folder / f) != it->second)
            throw std::runtime_error(std::string(f) + " does not match its checksum in " +
                                     stamp.string() +
                                     ": damaged or changed (scripts/setup converts it again)");
    }
}

} // namespace lumivane::tracking::landmarks
