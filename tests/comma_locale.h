#pragma once

// A comma-decimal locale for the process while the object lives: the C
// locale (what printf and strtod follow, and what the toolkit sets from the
// user's environment) and the C++ global locale. Systems without a German
// locale get one built by localedef under the build folder.

#include "test_support.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <optional>
#include <string>
#include <system_error>

namespace lumivane::test {

class CommaDecimalLocale {
public:
    CommaDecimalLocale() {
        if (const char* c = std::setlocale(LC_ALL, nullptr))
            previous_c_ = c;
        if (const char* p = std::getenv("LOCPATH"))
            previous_path_ = p;
        if (!std::setlocale(LC_ALL, kName)) {
            const auto dir = binary_dir() / "test-locales";
            if (!std::filesystem::exists(dir / kName)) {
                // Built beside its final place and renamed, so test programs
                // running at once never see half a locale.
                const auto part = dir / (std::string(kName) + ".part" + std::to_string(rand_id()));
                std::filesystem::create_directories(dir);
                const std::string cmd =
                    "localedef -c -i de_DE -f UTF-8 '" + part.string() + "' > /dev/null 2>&1";
                if (std::system(cmd.c_str()) == -1 || !std::filesystem::exists(part / "LC_NUMERIC"))
                    why_not_ = "localedef could not build " + std::string(kName);
                std::error_code ec;
                std::filesystem::rename(part, dir / kName, ec);
                if (ec)
                    std::filesystem::remove_all(part, ec);
            }
            ::setenv("LOCPATH", dir.c_str(), 1);
            if (!std::setlocale(LC_ALL, kName) && why_not_.empty())
                why_not_ = std::string(kName) + " is neither installed nor buildable";
        }
        char buf[16];
        std::snprintf(buf, sizeof buf, "%.1f", 1.5);
        if (why_not_.empty() && std::string(buf) != "1,5")
            why_not_ = std::string(kName) + " does not write \"1,5\"";
        previous_ = std::locale::global(std::locale(std::locale::classic(), new Comma));
    }
    ~CommaDecimalLocale() {
        std::locale::global(previous_);
        if (previous_path_)
            ::setenv("LOCPATH", previous_path_->c_str(), 1);
        else
            ::unsetenv("LOCPATH");
        std::setlocale(LC_ALL, previous_c_.c_str());
    }
    CommaDecimalLocale(const CommaDecimalLocale&) = delete;
    CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;

    // Empty when the C locale writes "1,5"; else why it could not be set.
    const std::string& why_not() const { return why_not_; }

private:
    static constexpr const char* kName = "de_DE.UTF-8";
    struct Comma : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        std::string do_grouping() const override { return "\3"; }
    };
    static unsigned rand_id() {
        std::random_device rd;
        return rd();
    }
    std::string why_not_;
    std::locale previous_;
    std::string previous_c_ = "C";
    std::optional<std::string> previous_path_;
};

} // namespace lumivane::test

// Skips the current test when the comma locale could not be set.
#define LUMIVANE_REQUIRE_COMMA_LOCALE(loc)                                                         \
    if (!(loc).why_not().empty())                                                                  \
    GTEST_SKIP() << (loc).why_not()
