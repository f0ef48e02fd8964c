/*
 * Parses JSON text into an ordered document with a cursor and an explicit stack in place of
 * recursion. The run loop has read_value fill the current slot, then next_slot or after_value
 * choose where the next value goes, closing finished containers on the way. Syntax errors stop the
 * loop through fail, which records the message with its position. Values that are merely unusable
 * are replaced, and reading goes on.
 */
#include "settings/json_reader.h"

#include "settings/object_index.h"

#include "common/numtext.h"
#include "common/pynum.h"

#include <algorithm>
#include <charconv>
#include <memory>

namespace lumivane::settings {

std::string default_text(const Json& value) {
    if (value.is_number_float())
        return common::py::repr(value.get<double>());
    return value.dump();
}

namespace {

// Spreads the code point over one to four bytes, six bits in each byte after the lead. For 0xE9
// the lead is 0xC0 | 3 = 0xC3 and the second byte 0x80 | 0x29 = 0xA9. Surrogates aren't checked
// here, so callers must replace them first.
void put_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Length of the well-formed UTF-8 sequence at s[i] (lead byte >= 0x80), or 0.
size_t utf8_length(std::string_view s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char b0 = b(0);
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF; // range of the second byte
    // 0xC0 and 0xC1 are left out as leads because they could only spell characters below 0x80,
    // which fit in one byte.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        lo = b0 == 0xE0 ? 0xA0 : 0x80; // no overlong forms
        hi = b0 == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        // F0 8F BF BF would spell U+FFFF, which three bytes already cover, so after F0 the second
        // byte starts at 0x90.
        lo = b0 == 0xF0 ? 0x90 : 0x80;
        hi = b0 == 0xF4 ? 0x8F : 0xBF; // nothing beyond U+10FFFF
    } else {
        return 0;
    }
    // The length test has to come first: it keeps b(1) and the loop below from reading past the
    // end of the text.
    if (i + len > s.size() || b(1) < lo || b(1) > hi)
        return 0;
    for (size_t k = 2; k < len; ++k)
        if ((b(k) & 0xC0) != 0x80)
            return 0;
    return len;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Good for one run, which moves out_ away and leaves the cursor where it stopped. The text is held
// as a view, so it must outlive the reader. A method that returns false from a parsing step has
// already set out_.error.
class Reader {
public:
    explicit Reader(std::string_view s) : s_(s) {}

    JsonRead run() {
        if (s_.substr(0, 3) == "\xEF\xBB\xBF")
            i_ = 3;
        skip_blanks();
        if (i_ >= s_.size()) {
            out_.error = "the text holds no JSON value";
            return std::move(out_);
        }
        // slot and the frames point into root while parsing, so root is moved into the result only
        // after the loop.
        Json root;
        Json* slot = &root;
        // Each turn reads one value into `slot`, then closes what it ends and
        // finds the next slot; containers are frames on the stack, not calls.
        while (read_value(*slot)) {
            // read_value noted the depth in opened_ before reading, so a deeper stack means it
            // pushed a frame. For "[1]" the depth goes from 0 to 1 and the first element is next;
            // "[]" pushes nothing and is handled as a finished value, like a scalar.
            if (stack_.size() > opened_) { // a non-empty container was opened
                opened_ = stack_.size();
                if (!next_slot(slot, true))
                    break;
                continue;
            }
            bool done = false;
            if (!after_value(slot, done) || done)
                break;
        }
        // The loop ends alike on success and on failure; only the error tells them apart. On
        // failure the partly built root is dropped and doc stays null.
        if (!out_.error)
            out_.doc = std::move(root);
        return std::move(out_);
    }

private:
    struct Frame {
        // Points into the parent's storage. It stays valid because only the innermost container
        // gains members: a parent can't grow, and so move its children, until this frame is
        // popped.
        Json* node;
        std::string key;                    // the member being read, in an object
        std::unique_ptr<ObjectIndex> index; // an object's members, made on its first key
    };

    // Returns false so that callers can report and leave in one statement. Line and column count
    // from 1, and columns count bytes: in "{\n  x" with the cursor on x, one newline precedes it,
    // so the line is 2 and the column 4 - 2 + 1 = 3.
    bool fail(const std::string& what) {
        const size_t at = std::min(i_, s_.size());
        const std::string_view before = s_.substr(0, at);
        const size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
        const size_t nl = before.rfind('\n');
        const size_t column = at - (nl == std::string_view::npos ? 0 : nl + 1) + 1;
        out_.error =
            what + " (line " + std::to_string(line) + ", column " + std::to_string(column) + ")";
        return false;
    }

    void skip_blanks() {
        while (i_ < s_.size() &&
               (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
            ++i_;
    }

    // Needs i_ to be no greater than the text's size, since substr throws beyond that. A word
    // longer than what is left just compares unequal.
    bool looking_at(std::string_view word) const { return s_.substr(i_, word.size()) == word; }

    std::string path() const {
        std::string p;
        for (const auto& f : stack_) {
            if (!p.empty())
                p += '/';
            // next_slot has already added the element being read, so its index is the list's size
            // less one. A bad text second in the list under "a" gives "a/1".
            p += f.node->is_object() ? f.key : std::to_string(f.node->size() - 1);
        }
        return p;
    }

    // One value into `slot`: a scalar, or an opened container (a new frame
    // when it is not empty).
    bool read_value(Json& slot) {
        skip_blanks();
        opened_ = stack_.size();
        if (i_ >= s_.size())
            return fail("the text ends where a value should be");
        const char c = s_[i_];
        if (c == '{' || c == '[') {
            // The stack holds the containers already open, so with max_json_depth of them open
            // another is refused, even an empty one.
            if (stack_.size() >= static_cast<size_t>(max_json_depth))
                return fail("the document nests deeper than " + std::to_string(max_json_depth) +
                            " levels");
            ++i_;
            slot = c == '{' ? Json::object() : Json::array();
            skip_blanks();
            if (i_ < s_.size() && s_[i_] == (c == '{' ? '}' : ']')) {
                ++i_;
                return true;
            }
            // slot must already hold the container, because later steps ask the node whether it is
            // an object or a list.
            stack_.push_back({&slot, {}});
            return true;
        }
        if (c == '"') {
            std::string text;
            bool bad = false;
            if (!read_string(text, bad))
                return false;
            // The cursor is already past the closing quote, so only this value is lost and parsing
            // goes on behind it.
            if (bad) {
                slot = nullptr;
                out_.bad.push_back({path(), "holds a text with a bad escape"});
            } else {
                slot = std::move(text);
            }
            return true;
        }
        // These words must be tried before numbers, or the '-' of "-Infinity" would lead into
        // read_number and fail. Only the start is compared: in "truex" the value true is taken,
        // and the x fails in after_value.
        for (auto [word, value] : {std::pair<std::string_view, Json>{"true", true},
                                   {"false", false},
                                   {"null", nullptr},
                                   {"NaN", nullptr},
                                   {"Infinity", nullptr},
                                   {"-Infinity", nullptr}}) {
            if (looking_at(word)) {
                i_ += word.size();
                slot = std::move(value);
                return true;
            }
        }
        if (c == '-' || is_digit(c))
            return read_number(slot);
        return fail(std::string("unexpected character '") + c + "'");
    }

    // After a value: closes the containers it ends and moves `slot` to the
    // next member or element; `done` once the top-level value is complete.
    bool after_value(Json*& slot, bool& done) {
        // Each turn closes at most one container. After the 1 in "[[1]]" two turns pop two frames,
        // and the third finds the stack empty and the text at its end.
        for (;;) {
            skip_blanks();
            if (stack_.empty()) {
                if (i_ != s_.size())
                    return fail("extra text after the document");
                done = true;
                return true;
            }
            const bool object = stack_.back().node->is_object();
            if (i_ >= s_.size())
                return fail(object ? "the text ends inside an object"
                                   : "the text ends inside a list");
            const char c = s_[i_];
            if (c == ',') {
                ++i_;
                return next_slot(slot, false);
            }
            if (c != (object ? '}' : ']'))
                return fail(object ? "expected ',' or '}'" : "expected ',' or ']'");
            ++i_;
            stack_.pop_back();
        }
    }

    // The slot of the next member (its key and ':' read) or element of the
    // innermost container.
    bool next_slot(Json*& slot, bool first) {
        Frame& top = stack_.back();
        if (top.node->is_array()) {
            // The null is a placeholder that read_value overwrites. After the comma in "[1,]" it
            // is added too, but read_value then fails on the ']' and the document is given up.
            top.node->push_back(nullptr);
            slot = &top.node->back();
            return true;
        }
        skip_blanks();
        if (i_ >= s_.size() || s_[i_] != '"')
            return fail(first ? "expected a key in quotes" : "expected a key in quotes after ','");
        std::string key;
        bool bad = false; // a bad escape in a key reads as U+FFFD
        if (!read_string(key, bad))
            return false;
        skip_blanks();
        if (i_ >= s_.size() || s_[i_] != ':')
            return fail("expected ':' after a key");
        ++i_;
        top.key = key;
        if (!top.index)
            top.index = std::make_unique<ObjectIndex>(*top.node);
        // A repeated key finds its existing member, so the later value wins in the earlier place:
        // {"a":1,"b":2,"a":3} gives a = 3, then b = 2. The pointer lasts until this object gets
        // another new key, which happens only once this value is complete.
        slot = &(*top.index)[key];
        return true;
    }

    // Four hex digits at s_[at]; false when they are not.
    bool hex4(size_t at, unsigned& cp) const {
        if (at + 4 > s_.size())
            return false;
        cp = 0;
        for (size_t k = 0; k < 4; ++k) {
            const char c = s_[at + k];
            const int d = is_digit(c)              ? c - '0'
                          : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                          : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                   : -1;
            if (d < 0)
                return false;
            cp = cp * 16 + static_cast<unsigned>(d);
        }
        return true;
    }

    // A text in quotes at s_[i_]. A bad escape sets `bad` and reads as U+FFFD.
    bool read_string(std::string& out, bool& bad) {
        // Steps over the opening quote, which the caller has checked.
        ++i_;
        for (;;) {
            if (i_ >= s_.size())
                return fail("the text ends inside a text in quotes");
            const auto c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                ++i_;
                return true;
            }
            if (c == '\\') {
                if (i_ + 1 >= s_.size())
                    return fail("the text ends inside a text in quotes");
                const char e = s_[i_ + 1];
                i_ += 2;
                switch (e) {
                case '"':
                case '\\':
                case '/':
                    out += e;
                    continue;
                case 'b':
                    out += '\b';
                    continue;
                case 'f':
                    out += '\f';
                    continue;
                case 'n':
                    out += '\n';
                    continue;
                case 'r':
                    out += '\r';
                    continue;
                case 't':
                    out += '\t';
                    continue;
                case 'u':
                    break;
                default:
                    bad = true;
                    put_utf8(out, 0xFFFD);
                    continue;
                }
                unsigned cp = 0;
                if (!hex4(i_, cp)) {
                    bad = true;
                    put_utf8(out, 0xFFFD);
                    continue;
                }
                i_ += 4;
                unsigned low = 0;
                if (cp >= 0xD800 && cp <= 0xDBFF && looking_at("\\u") && hex4(i_ + 2, low) &&
                    low >= 0xDC00 && low <= 0xDFFF) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    i_ += 6;
                } else if (cp >= 0xD800 && cp <= 0xDFFF) {
                    bad = true;
                    cp = 0xFFFD;
                }
                put_utf8(out, cp);
                continue;
            }
            // Control characters are taken as they are, so a raw line break inside the quotes is
            // kept.
            if (c < 0x80) {
                out += static_cast<char>(c);
                ++i_;
                continue;
            }
            if (const size_t len = utf8_length(s_, i_)) {
                out.append(s_.substr(i_, len));
                i_ += len;
            } else {
                // A lone byte 0xE9 comes out as C3 A9, so the text built here stays well-formed
                // UTF-8 whatever the input.
                put_utf8(out, c); // not UTF-8: the byte as a Latin-1 character
                ++i_;
            }
        }
    }

    bool read_number(Json& slot) {
        const size_t start = i_;
        if (s_[i_] == '-')
            ++i_;
        auto digits = [&] {
            const size_t from = i_;
            while (i_ < s_.size() && is_digit(s_[i_]))
                ++i_;
            return i_ > from;
        };
        // A leading zero stands alone: "01" reads as 0, and after_value then fails on the 1.
        if (i_ < s_.size() && s_[i_] == '0')
            ++i_;
        else if (!digits())
            return fail("a number without digits");
        bool whole = true;
        if (i_ < s_.size() && s_[i_] == '.') {
            ++i_;
            if (!digits())
                return fail("a number without digits after its point");
            whole = false;
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            ++i_;
            if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-'))
                ++i_;
            if (!digits())
                return fail("a number without digits in its exponent");
            whole = false;
        }
        const std::string_view tok = s_.substr(start, i_ - start);
        const char* first = tok.data();
        const char* last = tok.data() + tok.size();
        // Tries the exact types first: signed, then unsigned for values such as
        // 9223372036854775808, one past the signed range. Only whole numbers too large for both go
        // on to a double, where digits can be lost.
        if (whole) {
            long long v = 0;
            if (std::from_chars(first, last, v).ec == std::errc()) {
                slot = v;
                return true;
            }
            unsigned long long u = 0;
            if (tok.front() != '-' && std::from_chars(first, last, u).ec == std::errc()) {
                slot = u;
                return true;
            }
        }
        double d = 0;
        // from_chars reports the same error for too large and too small, so decimal_overflows
        // tells them apart: 1e400 is kept as text, while 1e-400 becomes 0.0 and -1e-400 becomes
        // -0.0.
        const auto res = std::from_chars(first, last, d);
        if (res.ec == std::errc())
            slot = d;
        else if (common::decimal_overflows(tok))
            slot = std::string(tok); // beyond a double: every number reader rejects the text
        else
            slot = tok.front() == '-' ? -0.0 : 0.0;
        return true;
    }

    std::string_view s_;
    size_t i_ = 0;
    std::vector<Frame> stack_;
    size_t opened_ = 0;
    JsonRead out_;
};

} // namespace

JsonRead read_json_text(std::string_view text) {
    return Reader(text).run();
}

} // namespace lumivane::settings
