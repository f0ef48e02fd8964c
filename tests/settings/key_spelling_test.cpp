// Every stored key is spelled in its declaration alone: the rest of the
// program names it through key_of / cam_key. The sources are scanned for
// string literals equal to a declared key, outside comments.
#include "settings/cam_config_keys.h"
#include "settings/controls.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace lumivane;

namespace {

// The plain string literals of a C++ source, in order; comments, character
// literals and raw strings (JSON texts of other documents) are skipped.
std::vector<std::string> string_literals(const std::string& src) {
    std::vector<std::string> out;
    size_t i = 0;
    const size_t n = src.size();
    while (i < n) {
        const char c = src[i];
        if (c == '/' && i + 1 < n && src[i + 1] == '/') {
            i = src.find('\n', i);
            if (i == std::string::npos)
                break;
            continue;
        }
        if (c == '/' && i + 1 < n && src[i + 1] == '*') {
            i = src.find("*/", i + 2);
            if (i == std::string::npos)
                break;
            i += 2;
            continue;
        }
        if (c == 'R' && i + 1 < n && src[i + 1] == '"') {
            const size_t open = src.find('(', i + 2);
            if (open == std::string::npos)
                break;
            const std::string close = ")" + src.substr(i + 2, open - i - 2) + "\"";
            i = src.find(close, open);
            if (i == std::string::npos)
                break;
            i += close.size();
            continue;
        }
        if (c == '\'') {
            // A digit separator (1'000) is no character literal.
            if (i > 0 && std::isalnum(static_cast<unsigned char>(src[i - 1]))) {
                ++i;
                continue;
            }
            for (++i; i < n && src[i] != '\''; ++i)
                if (src[i] == '\\')
                    ++i;
            ++i;
            continue;
        }
        if (c == '"') {
            std::string lit;
            for (++i; i < n && src[i] != '"'; ++i) {
                if (src[i] == '\\' && i + 1 < n)
                    lit += src[i++];
                lit += src[i];
            }
            ++i;
            out.push_back(std::move(lit));
            continue;
        }
        ++i;
    }
    return out;
}

std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Literals that are the same word in another document, file by file.
const std::map<std::string, std::set<std::string>>& other_documents() {
    static const std::map<std::string, std::set<std::string>> m = {
        // A filter's parameter schema.
        {"node_editor/schema_widgets.cpp", {"min", "max", "width"}},
        // The unit inside a capture format's text ("30fps").
        {"camera_control/capability_scan.cpp", {"fps"}},
        // The device's own property names, with the device's ranges.
        {"camera_control/driver_session.cpp", {"Hue", "Gamma"}},
    };
    return m;
}

} // namespace

TEST(KeySpelling, TheScannerSeesLiteralsOutsideCommentsOnly) {
    const std::string src =
        "// \"in a comment\"\n"
        "auto a = \"one\"; /* \"block\" */ char q = '\"';\n"
        "auto b = R\"x({\"raw\": 1})x\"; int n = 1'000; auto c = \"t\\\"wo\";\n";
    EXPECT_EQ(string_literals(src), (std::vector<std::string>{"one", "t\\\"wo"}));
}

TEST(KeySpelling, NoDeclaredKeyIsSpelledOutsideItsDeclaration) {
    // key -> the file that declares it; a control's key is declared in its
    // tab's file ("settings/controls_<tab>.cpp"), whichever that is.
    const std::string control_files = "settings/controls_";
    std::map<std::string, std::string> keys;
    for (const auto& d : settings::control_decls())
        keys[d.key] = control_files;
    for (const auto& d : settings::cam_key_decls())
        keys[d.key] = "settings/cam_config_keys.cpp";
    keys[settings::profile_auto_exp().key] = "settings/controls.cpp";

    // The program's sources and its tools; tests and benchmarks build
    // documents of their own.
    const auto src = test::source_dir() / "src";
    ASSERT_TRUE(std::filesystem::is_directory(src)) << src;
    std::vector<std::filesystem::directory_entry> sources;
    for (const auto& root : {src, test::source_dir() / "tools"})
        if (std::filesystem::is_directory(root))
            for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
                sources.push_back(entry);
    std::vector<std::string> found;
    std::map<std::string, int> spelled; // times a control key was spelled in the tab files
    size_t files = 0;
    for (const auto& entry : sources) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h"))
            continue;
        ++files;
        // Named from src/ ("settings/controls.cpp"); a tool as "../tools/...".
        const std::string rel = std::filesystem::relative(entry.path(), src).generic_string();
        const auto allowed = other_documents().find(rel);
        for (const std::string& lit : string_literals(read_all(entry.path()))) {
            auto k = keys.find(lit);
            if (k == keys.end() || k->second == rel)
                continue;
            if (k->second == control_files && rel.rfind(control_files, 0) == 0 &&
                spelled[lit]++ == 0)
                continue;
            if (allowed != other_documents().end() && allowed->second.count(lit))
                continue;
            found.push_back(rel + ": \"" + lit + "\"");
        }
    }
    EXPECT_GT(files, 100u);
    std::string list;
    for (const auto& f : found)
        list += "  " + f + "\n";
    EXPECT_TRUE(found.empty()) << "declared keys spelled again (name them through key_of):\n"
                               << list;
}
