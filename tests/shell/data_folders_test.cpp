/*
 * Checks where the program keeps its data, what a first start puts there and how the shipped texts
 * are found, using real files in TempDir folders. The first cases follow the start order:
 * create_data_folders returns the paths, create_filter_folder works from them, and
 * ensure_example_filter then reports whether it wrote the script. The later cases pass in what
 * would otherwise come from the machine: choose_base_folder gets a lookup function in place of the
 * real environment, and find_shipped_text gets its list of search folders.
 */
#include "shell/data_folders.h"
#include "shell/example_filter.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace lumivane::shell;
using lumivane::test::TempDir;
namespace fs = std::filesystem;

namespace {
// Binary mode keeps line endings as they are, so comparisons are byte for byte. A file that cannot
// be opened reads as an empty string, not as an error.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
} // namespace

TEST(DataFolders, FirstStartInAnEmptyFolderCreatesFoldersAndExampleScript) {
    TempDir base;
    const DataFolders f = create_data_folders(base.path());
    create_filter_folder(f);
    // True means the script was written by this call; the next test relies on false for a script
    // that was already there.
    EXPECT_TRUE(ensure_example_filter(f.custom_filters_path));
    EXPECT_TRUE(fs::is_directory(base.path() / "Lumivane_Data"));
    EXPECT_TRUE(fs::is_directory(base.path() / "Lumivane_Snapshots"));
    EXPECT_TRUE(fs::is_directory(base.path() / "Lumivane_Data" / "Custom_Filters"));
    const std::string text = read(f.custom_filters_path / "intro_example_newsprint.py");
    EXPECT_EQ(text, example_filter_script());
    // The exact line count ties this test to the script's text: adding or removing a line there
    // means changing 98 here.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 98);
    // Searching backwards from position 0 can only match at the very start, so this is a "starts
    // with" check.
    EXPECT_EQ(text.rfind("import cv2\n", 0), 0u);
    EXPECT_NE(text.find("class CustomFilter"), std::string::npos);
}

TEST(DataFolders, EditedExampleIsKeptAndDeletedOneIsRewritten) {
    TempDir base;
    const DataFolders f = create_data_folders(base.path());
    create_filter_folder(f);
    const fs::path script = f.custom_filters_path / example_filter_file_name;
    ensure_example_filter(f.custom_filters_path);

    // The temporary stream closes at the end of the statement, so the edit is on disk before the
    // next start is played through.
    std::ofstream(script, std::ios::binary) << "# my own version\n";
    // A later start: the same folders again, nothing overwritten.
    create_data_folders(base.path());
    create_filter_folder(f);
    EXPECT_FALSE(ensure_example_filter(f.custom_filters_path));
    EXPECT_EQ(read(script), "# my own version\n");

    fs::remove(script);
    EXPECT_TRUE(ensure_example_filter(f.custom_filters_path));
    EXPECT_EQ(read(script), example_filter_script());
}

TEST(DataFolders, UnwritableFolderIsAnErrorNotSilence) {
    TempDir base;
    // A file where the data folder belongs.
    std::ofstream(base.path() / "Lumivane_Data") << "x";
    // A plain file already has the name, so the directory cannot be made.
    EXPECT_THROW(create_data_folders(base.path()), fs::filesystem_error);
    EXPECT_THROW(ensure_example_filter(base.path() / "missing" / "Custom_Filters"),
                 std::runtime_error);
}

TEST(DataFolders, BaseIsTheProgramFolderWhenWritableElseTheUserDataFolder) {
    TempDir exe;
    // Builds a fake environment lookup. The inner function copies both values because it outlives
    // this call's parameters; an empty optional stands for an unset variable.
    auto env = [](std::optional<std::string> xdg, std::optional<std::string> home) {
        return [=](const char* name) -> std::optional<std::string> {
            if (std::string(name) == "XDG_DATA_HOME")
                return xdg;
            if (std::string(name) == "HOME")
                return home;
            return std::nullopt;
        };
    };
    // A writable program folder wins even though both variables are set.
    EXPECT_EQ(choose_base_folder(exe.path(), env("/x", "/h")), exe.path());
    EXPECT_TRUE(fs::is_empty(exe.path())) << "the write probe leaves nothing behind";

    const fs::path gone = exe.path() / "not-there"; // cannot be written
    EXPECT_EQ(choose_base_folder(gone, env("/x", "/h")), fs::path("/x/Lumivane"));
    EXPECT_EQ(choose_base_folder(gone, env(std::nullopt, "/h")),
              fs::path("/h/.local/share/Lumivane"));
    EXPECT_EQ(choose_base_folder(gone, env("relative", "/h")), fs::path("/h/.local/share/Lumivane"))
        << "a relative XDG_DATA_HOME is ignored";
}

TEST(ShippedTexts, TheDataFolderCopyFirstThenTheFirstShippedFolderThatHoldsIt) {
    TempDir data, first, second;
    const std::string name = "Intro_Read_Me_Beta101.txt";
    const std::vector<fs::path> folders = {first.path(), second.path()};
    EXPECT_EQ(find_shipped_text(data.path(), name, folders), data.path() / name)
        << "nowhere: the data folder's path, for the message";
    std::ofstream(second.path() / name) << "shipped";
    EXPECT_EQ(find_shipped_text(data.path(), name, folders), second.path() / name);
    // The first folder is searched before the second, so a test for mere existence would wrongly
    // pick this directory.
    fs::create_directories(first.path() / name); // a folder of that name is not the text
    EXPECT_EQ(find_shipped_text(data.path(), name, folders), second.path() / name);
    std::ofstream(data.path() / name) << "edited";
    EXPECT_EQ(find_shipped_text(data.path(), name, folders), data.path() / name);
}

TEST(ShippedTexts, BothTextsAreFoundForADataFolderOutsideTheBuild) {
    TempDir data; // like a fresh per-user folder
    for (const char* name : {"Intro_Read_Me_Beta101.txt", "BasicInstructions_help.txt"}) {
        const fs::path found = find_shipped_text(data.path(), name, shipped_text_folders());
        // The search returns a path even when it finds nothing, so the file itself has to be
        // checked.
        EXPECT_TRUE(fs::is_regular_file(found)) << found;
    }
}
