/*
 * Tests the file helpers AppendFile, write_file_durably and create_new_file, each against a fresh
 * test::TempDir. Results are checked on disk: read_bytes reads a file back and folder_names lists
 * what a folder holds. AppendFile is tested with two handles on one file, against paths that are
 * renamed, replaced or removed while it is open, and after a failed open. write_file_durably is
 * tested against each kind of entry that may sit at its temporary name. create_new_file is tested
 * for the error code it returns for each kind of path.
 */
#include "support/temp_dir.h"
#include "util/file_ops.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace qinghe {
namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary mode, so CR LF and zero bytes come back unchanged.
std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Returns names only, in a set, so the order in which the folder is listed does not matter.
std::set<std::string> folder_names(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Two handles open on one file that already holds 4 bytes.
TEST(AppendFile, TwoWritersAppendAfterEachOther) {
    test::TempDir dir;
    const std::string path = dir.write("log", "old\n");
    AppendFile first;
    AppendFile second;
    ASSERT_TRUE(first.open(path));
    ASSERT_TRUE(second.open(path));
    // Each write goes to the end as the other writer left it, never over its bytes.
    EXPECT_TRUE(first.write("1\n"));
    EXPECT_TRUE(second.write("22\n"));
    EXPECT_TRUE(first.write("333\n"));
    EXPECT_EQ(read_bytes(path), "old\n1\n22\n333\n");
    // 4 + 2 + 3 + 4 = 13 for both handles, although the first wrote 6 bytes and the second 3, so
    // size reports the file's whole length and not what this handle wrote.
    EXPECT_EQ(first.size(), std::optional<std::uint64_t>(13));
    EXPECT_EQ(second.size(), std::optional<std::uint64_t>(13));
}

// is_named_by tells whether the path names the very file that is open now, not just a file with
// the same name.
TEST(AppendFile, KnowsWhenItsPathNamesAnotherFile) {
    test::TempDir dir;
    const std::string path = dir.file("log");
    AppendFile file;
    EXPECT_FALSE(file.is_named_by(path)) << "nothing open";
    ASSERT_TRUE(file.open(path));
    EXPECT_TRUE(file.is_named_by(path));
    EXPECT_FALSE(file.is_named_by(dir.write("other", "")));

    // Renamed by someone else (a rotation): the handle still writes into the renamed file.
    fs::rename(path, path + ".1");
    // The old name no longer names the file, and the new name does.
    EXPECT_FALSE(file.is_named_by(path));
    EXPECT_TRUE(file.is_named_by(path + ".1"));
    EXPECT_TRUE(file.write("after rename\n"));
    EXPECT_EQ(read_bytes(path + ".1"), "after rename\n");

    // A new file at the old name is another file.
    dir.write("log", "new\n");
    EXPECT_FALSE(file.is_named_by(path));

    // Removed.
    fs::remove(path + ".1");
    // Once the last name is removed, no path names the file, though the handle stays open.
    EXPECT_FALSE(file.is_named_by(path + ".1"));

    // After close, writing fails and size has no value, and the file now at the old name keeps
    // only its own bytes.
    file.close();
    EXPECT_FALSE(file.is_open());
    EXPECT_FALSE(file.write("closed"));
    EXPECT_EQ(file.size(), std::nullopt);
    EXPECT_EQ(read_bytes(path), "new\n");
}

TEST(AppendFile, FailsWhereNoFileCanBeOpened) {
    test::TempDir dir;
    AppendFile file;
    ASSERT_TRUE(file.open(dir.file("log")));
    // sync succeeds while a file is open.
    EXPECT_TRUE(file.sync());
    // A failed open leaves no file open, not even the one before.
    EXPECT_FALSE(file.open(dir.file("missing/log")));
    EXPECT_FALSE(file.is_open());
    EXPECT_FALSE(file.write("x"));
    EXPECT_FALSE(file.sync());
    // A folder cannot be opened as an append file.
    EXPECT_FALSE(file.open(dir.path()));
    // Nothing was written to the first file, and the failed opens did not change it.
    EXPECT_EQ(read_bytes(dir.file("log")), "");
}

// write_file_durably writes through a separate temporary path and then puts the result at the
// final path; each case puts a different kind of entry at that temporary path first.
TEST(WriteFileDurably, TreatsWhatIsAtTheTemporaryName) {
    struct Case {
        const char* what;
        const char* at_temporary; ///< "file", "folder", "link" or "" for nothing
        bool written;
    };
    // Nothing or a plain file at the temporary name lets the write succeed; a folder or a link
    // makes it fail with the old contents kept.
    const std::vector<Case> cases = {
        {"nothing there", "", true},
        {"a file left over is overwritten", "file", true},
        {"a folder is not touched", "folder", false},
        {"a link is not followed", "link", false},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        const std::string path = dir.write("sz.ini", "old");
        const std::string target = dir.write("target", "target");
        const std::string temporary = dir.file("sz.ini.tmp");
        const std::string kind = c.at_temporary;
        if (kind == "file") {
            // 100 bytes, more than "new", so a leftover that was not cut short would show as
            // trailing x's in the result.
            dir.write("sz.ini.tmp", std::string(100, 'x'));
        } else if (kind == "folder") {
            fs::create_directory(temporary);
        } else if (kind == "link") {
            fs::create_symlink(target, temporary);
        }
        EXPECT_EQ(write_file_durably(path, temporary, "new"), c.written) << c.what;
        EXPECT_EQ(read_bytes(path), c.written ? "new" : "old") << c.what;
        EXPECT_EQ(read_bytes(target), "target") << c.what;
        // On success the temporary name is gone; on failure whatever was there stays.
        std::set<std::string> names = {"sz.ini", "target"};
        if (!c.written) {
            names.insert("sz.ini.tmp");
        }
        EXPECT_EQ(folder_names(dir.path()), names) << c.what;
        // A link at the temporary name is still a link afterwards, neither replaced nor followed.
        EXPECT_EQ(fs::is_symlink(temporary), kind == "link") << c.what;
    }
}

// The final path may be absent, but a folder or a path under a missing folder is refused.
TEST(WriteFileDurably, WritesOnlyOverAFile) {
    test::TempDir dir;
    EXPECT_TRUE(write_file_durably(dir.file("new"), dir.file("new.tmp"), "made"));
    EXPECT_EQ(read_bytes(dir.file("new")), "made");
    fs::create_directory(dir.file("folder"));
    EXPECT_FALSE(write_file_durably(dir.file("folder"), dir.file("folder.tmp"), "x"));
    EXPECT_FALSE(write_file_durably(dir.file("missing/f"), dir.file("missing/f.tmp"), "x"));
    // No temporary file is left behind after any of the three calls, and the folder is not
    // touched.
    EXPECT_EQ(folder_names(dir.path()), (std::set<std::string>{"folder", "new"}));
    EXPECT_TRUE(fs::is_empty(dir.file("folder")));
}

// create_new_file reports through an error code; an empty code means the file was made.
TEST(CreateNewFile, MakesOnlyAFileThatIsNotThere) {
    test::TempDir dir;
    const std::string existing = dir.write("existing", "keep");
    fs::create_directory(dir.file("folder"));
    struct Case {
        std::string path;
        std::errc expected; ///< std::errc{} for success
    };
    // A folder also counts as existing, and a missing parent folder gives
    // no_such_file_or_directory.
    const std::vector<Case> cases = {
        {dir.file("new"), std::errc{}},
        {existing, std::errc::file_exists},
        {dir.file("folder"), std::errc::file_exists},
        {dir.file("missing/new"), std::errc::no_such_file_or_directory},
    };
    for (const Case& c : cases) {
        const std::error_code result = create_new_file(c.path);
        if (c.expected == std::errc{}) {
            EXPECT_FALSE(result) << c.path << ": " << result.message();
        } else {
            EXPECT_EQ(result, c.expected) << c.path << ": " << result.message();
        }
    }
    // The new file is an empty regular file, and the existing one keeps its bytes.
    EXPECT_TRUE(fs::is_regular_file(dir.file("new")));
    EXPECT_EQ(fs::file_size(dir.file("new")), 0u);
    EXPECT_EQ(read_bytes(existing), "keep");
}

} // namespace
} // namespace qinghe
