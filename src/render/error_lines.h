#pragma once

#include "common/console.h"

#include <map>
#include <string>

namespace lumivane::render {

// Console lines of errors that can repeat every tick: an identical line is
// printed at most once a second, with the count of the ones held back.
class ErrorLines {
public:
    void print(const std::string& text, double now_s);

private:
    std::map<std::string, common::ThrottledLine> lines_;
};

} // namespace lumivane::render
