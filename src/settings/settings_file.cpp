/*
 * Reads settings files from disk and reports trouble as text, not as a partial result. read_whole
 * fetches the bytes, parse_into turns them into JSON, and the ReadOutcome they fill is what the
 * public functions act on: load_settings falls back to an empty object, while
 * read_settings_document throws. set_aside_unreadable goes through the same two steps before a
 * save replaces a file, so loading and saving agree on what counts as unreadable.
 */
#include "settings/settings_file.h"
#include "common/os_error.h"

#include "common/console.h"
#include "settings/settings_writer.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace lumivane::settings {

namespace {

struct FileText {
    std::string text;
    std::optional<std::string> error;
};

FileText read_whole(const std::filesystem::path& path) {
    FileText out;
    std::error_code ec;
    // A folder is caught first because opening one can succeed on Linux and go wrong only later,
    // without a clear message.
    if (std::filesystem::is_directory(path, ec)) {
        out.error = path.string();
        out.error->insert(0, 1, '\'');
        out.error->append("' is a folder, not a file");
        return out;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        out.error =
            std::string("could not open '") + path.string() + "': " + common::os_error_text(errno);
        return out;
    }
    std::ostringstream text;
    // An empty file gives no text and no error here: inserting nothing sets failbit on `text` and
    // leaves its string empty.
    text << in.rdbuf();
    if (in.bad()) {
        out.error = "could not read '" + path.string() + "'";
        return out;
    }
    out.text = std::move(text).str();
    return out;
}

void parse_into(ReadOutcome& out, std::string_view text) {
    JsonRead r = read_json_text(text);
    if (r.error) {
        out.error = std::move(r.error);
        return;
    }
    // The text [1, 2] is valid JSON but still an error here ("a JSON array, not an object"), and
    // `dict` keeps the empty object it started with.
    if (!r.doc.is_object()) {
        out.error = std::string("the file holds a JSON ") + r.doc.type_name() + ", not an object";
        return;
    }
    out.dict = std::move(r.doc);
    out.bad = std::move(r.bad);
}

bool blank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

} // namespace

ReadOutcome read_settings_file(const std::filesystem::path& path) {
    ReadOutcome out;
    std::error_code ec;
    // The error_code overload does not throw on a failed lookup; a path that cannot be checked
    // counts as not found, with no error set.
    if (!std::filesystem::exists(path, ec))
        return out;
    out.found = true;
    FileText f = read_whole(path);
    if (f.error)
        out.error = std::move(f.error);
    else
        parse_into(out, f.text);
    return out;
}

void report_unreadable_values(const ReadOutcome& r, std::string_view prefix) {
    for (const auto& v : r.bad)
        common::console_line(std::string(prefix) + "\"" + v.key + "\" " + v.why +
                             "; using its default");
}

// A missing file is no failure here: it gives an empty object and prints nothing.
Json load_settings(const std::filesystem::path& path, bool announce) {
    ReadOutcome r = read_settings_file(path);
    if (r.error) {
        common::console_line("Failed to load settings: " + *r.error);
        return Json::object();
    }
    if (announce)
        report_unreadable_values(r, "Settings: ");
    if (r.found && announce)
        common::console_line("SUCCESS: Loaded QuickSave settings from " + path.string() + ".");
    return std::move(r.dict);
}

Json read_settings_document(const std::filesystem::path& path, std::string_view prefix) {
    ReadOutcome r = read_settings_file(path);
    if (!r.found)
        throw std::runtime_error("[Errno 2] No such file or directory: '" + path.string() + "'");
    if (r.error)
        throw std::runtime_error(*r.error);
    report_unreadable_values(r, prefix);
    return std::move(r.dict);
}

std::optional<std::filesystem::path> set_aside_unreadable(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return std::nullopt;
    FileText f = read_whole(path);
    ReadOutcome r;
    // A file that cannot be opened counts as unreadable just as broken JSON does, so it is moved
    // too.
    if (f.error)
        r.error = f.error;
    else if (blank(f.text))
        return std::nullopt; // nothing in it to keep
    else
        parse_into(r, f.text);
    if (!r.error)
        return std::nullopt;

    std::filesystem::path aside = path;
    aside += ".unreadable";
    // Looks for a free name: ".unreadable", then ".unreadable.2" up to ".unreadable.1000", and
    // throws once n is 1001. A lookup error in `ec` counts as taken, because rename would replace
    // a file already there.
    for (int n = 2; std::filesystem::exists(aside, ec) || ec; ++n) {
        if (n > 1000)
            throw std::runtime_error("no free name to keep the unreadable '" + path.string() +
                                     "' aside");
        aside = path;
        aside += ".unreadable." + std::to_string(n);
    }
    std::filesystem::rename(path, aside, ec);
    if (ec)
        throw std::runtime_error("could not keep the unreadable '" + path.string() +
                                 "' aside: " + ec.message());
    common::console_line("Kept the unreadable '" + path.string() + "' as '" + aside.string() +
                         "' (" + *r.error + ")");
    return aside;
}

} // namespace lumivane::settings
