/*
 * Turns a settings document into text and puts it on disk without exposing a half-written file.
 * put_document walks the tree, handing keys to put_string and plain values to put_scalar, which
 * all append to one string. write_settings_file makes that text, lets set_aside_unreadable clear
 * the target, and then has write_file_atomic fill, sync and rename a temporary file. File
 * operations that fail here throw std::runtime_error with the errno text.
 */
#include "settings/settings_writer.h"
#include "common/os_error.h"

#include "common/pynum.h"
#include "settings/settings_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace lumivane::settings {

namespace {

constexpr std::string_view kNewline = "\r\n";

void put_hex4(std::string& out, unsigned v) {
    static const char* digits = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += digits[(v >> shift) & 0xF];
}

// Decodes one UTF-8 sequence at s[i]; returns U+FFFD for a broken one.
unsigned next_code_point(std::string_view s, size_t& i) {
    auto b0 = static_cast<unsigned char>(s[i]);
    int len = b0 < 0x80           ? 1
              : (b0 >> 5) == 0x6  ? 2
              : (b0 >> 4) == 0xE  ? 3
              : (b0 >> 3) == 0x1E ? 4
                                  : 0;
    if (len == 0 || i + len > s.size()) {
        // Skips one byte only, so a valid character right after a broken one is not swallowed.
        ++i;
        return 0xFFFD;
    }
    // The mask drops the length bits of the first byte. For C3 A9 the length is 2, C3 & 1F is 3,
    // and 3 << 6 joined with 29 gives E9.
    unsigned cp = len == 1 ? b0 : b0 & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
        auto b = static_cast<unsigned char>(s[i + k]);
        if ((b >> 6) != 0x2) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    i += len;
    static const unsigned min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
    // Refuses a value spelled with more bytes than it needs (C0 80 for 0), a surrogate, or one
    // past the end of Unicode. The whole sequence is consumed by now, so it yields a single
    // U+FFFD.
    if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0xFFFD;
    return cp;
}

void put_string(std::string& out, std::string_view s) {
    out += '"';
    // next_code_point moves `i` on by at least one byte, so the loop needs no step of its own and
    // ends even on broken text.
    for (size_t i = 0; i < s.size();) {
        unsigned cp = next_code_point(s, i);
        switch (cp) {
        case '"':
            out += "\\\"";
            continue;
        case '\\':
            out += "\\\\";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\r':
            out += "\\r";
            continue;
        case '\t':
            out += "\\t";
            continue;
        case '\b':
            out += "\\b";
            continue;
        case '\f':
            out += "\\f";
            continue;
        default:
            break;
        }
        if (cp >= 0x20 && cp < 0x7F) {
            out += static_cast<char>(cp);
        } else if (cp < 0x10000) {
            put_hex4(out, cp);
        } else {
            // A JSON escape holds 16 bits, so larger code points become a surrogate pair: 1F600
            // less 10000 is F600, which gives D83D and DE00.
            cp -= 0x10000;
            put_hex4(out, 0xD800 | (cp >> 10));
            put_hex4(out, 0xDC00 | (cp & 0x3FF));
        }
    }
    out += '"';
}

void put_indent(std::string& out, int level) {
    out += kNewline;
    out.append(static_cast<size_t>(level) * 4, ' ');
}

void put_scalar(std::string& out, const Json& v) {
    switch (v.type()) {
    case Json::value_t::string:
        put_string(out, v.get_ref<const std::string&>());
        return;
    case Json::value_t::boolean:
        out += v.get<bool>() ? "true" : "false";
        return;
    case Json::value_t::number_integer:
        out += std::to_string(v.get<long long>());
        return;
    // Kept apart from the signed case, where a value above the largest long long would come out
    // negative.
    case Json::value_t::number_unsigned:
        out += std::to_string(v.get<unsigned long long>());
        return;
    case Json::value_t::number_float: {
        double d = v.get<double>();
        out += std::isfinite(d) ? common::py::repr(d) : "null";
        return;
    }
    default:
        out += "null";
        return;
    }
}

// Containers are frames on a stack, not calls, so no depth reaches the call
// stack; a document the reader would refuse is not written.
void put_document(std::string& out, const Json& doc) {
    struct Open {
        const Json* node;
        Json::const_iterator next;
    };
    std::vector<Open> stack;
    auto put = [&](const Json& v) {
        if (!v.is_object() && !v.is_array()) {
            put_scalar(out, v);
            return;
        }
        // Tested before the empty case, so an empty container counts as a level, as it does in
        // json_nesting.
        if (stack.size() >= static_cast<size_t>(max_json_depth))
            throw std::runtime_error("the settings nest deeper than " +
                                     std::to_string(max_json_depth) + " levels");
        if (v.empty()) {
            out += v.is_object() ? "{}" : "[]";
            return;
        }
        out += v.is_object() ? '{' : '[';
        stack.push_back({&v, v.cbegin()});
    };
    put(doc);
    while (!stack.empty()) {
        Open& top = stack.back();
        const bool object = top.node->is_object();
        if (top.next == top.node->cend()) {
            stack.pop_back();
            // After the pop the stack size is the parent's depth, which lines the closing bracket
            // up with the line that opened it.
            put_indent(out, static_cast<int>(stack.size()));
            out += object ? '}' : ']';
            continue;
        }
        if (top.next != top.node->cbegin())
            out += ',';
        put_indent(out, static_cast<int>(stack.size()));
        // Advanced before put, since a push_back there may move the frames; `item` is a copy that
        // points into the document and stays valid.
        const auto item = top.next++;
        if (object) {
            put_string(out, item.key());
            out += ": ";
        }
        put(*item); // may grow the stack: `top` is not used after it
    }
}

std::string errno_text(const std::string& what, const std::filesystem::path& p) {
    return "[Errno " + std::to_string(errno) + "] " + common::os_error_text(errno) + ": '" +
           p.string() + "'" + (what.empty() ? "" : " (" + what + ")");
}

} // namespace

int json_nesting(const Json& doc) {
    int deepest = 0;
    // Each pair is a node and its level. {"a": [1]} gives 2: the object is level 1, the list level
    // 2, and the number is skipped.
    std::vector<std::pair<const Json*, int>> todo{{&doc, 1}};
    while (!todo.empty()) {
        const auto [v, level] = todo.back();
        todo.pop_back();
        if (!v->is_object() && !v->is_array())
            continue;
        deepest = std::max(deepest, level);
        for (const auto& item : *v)
            todo.push_back({&item, level + 1});
    }
    return deepest;
}

std::string settings_text(const Json& doc) {
    std::string out;
    put_document(out, doc);
    return out;
}

void write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
    std::random_device rd;
    std::filesystem::path tmp = path;
    tmp += ".tmp" + std::to_string(rd() % 1000000);
    // O_EXCL refuses a name that exists, so no other file is overwritten. The name differs from
    // `path` only at its end, which keeps both in one folder, as rename cannot cross file systems.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error(errno_text("", path));
    auto fail = [&](const char* step) {
        // The message is built first because close and remove may change errno.
        std::string msg = errno_text(step, path);
        ::close(fd);
        std::error_code ec;
        std::filesystem::remove(tmp, ec);
        throw std::runtime_error(msg);
    };
    size_t done = 0;
    while (done < bytes.size()) {
        // write may take only part of the bytes, so the loop goes on from `done`; a call
        // interrupted by a signal is repeated.
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("write");
        }
        done += static_cast<size_t>(n);
    }
    // Forces the contents to disk before the rename; otherwise a crash could leave the target's
    // name on an incomplete file.
    if (::fsync(fd) != 0)
        fail("fsync");
    // A profile the user made read-only stays protected by the rename too.
    if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0) {
        errno = EACCES;
        fail("");
    }
    // From here on `fail` is not used, because it would close the descriptor a second time.
    if (::close(fd) != 0) {
        fd = -1;
        std::string msg = errno_text("close", path);
        std::error_code ec;
        std::filesystem::remove(tmp, ec);
        throw std::runtime_error(msg);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        std::string msg = errno_text("rename", path);
        std::error_code ec;
        std::filesystem::remove(tmp, ec);
        throw std::runtime_error(msg);
    }
}

void write_settings_file(const std::filesystem::path& path, const Json& doc) {
    // Built first: a document nested too deep throws here, before the existing file is moved or
    // replaced.
    std::string text = settings_text(doc);
    set_aside_unreadable(path);
    write_file_atomic(path, text);
}

Json parse_settings_text(std::string_view text) {
    JsonRead r = read_json_text(text);
    if (r.error)
        throw std::runtime_error(*r.error);
    return std::move(r.doc);
}

} // namespace lumivane::settings
