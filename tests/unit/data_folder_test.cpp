/*
 * Checks how choose_data_folder picks a data folder from an option, an environment value, the
 * program's folder and a per-user folder, with each source taking precedence over the ones after
 * it. A table of cases is run against real folders under one temporary directory. Each case
 * expects one of two results. The first is an absolute, normalised folder that exists and is left
 * empty. The second is a one-line error naming the refused path and where it came from. A bad
 * option or environment value is an error rather than a reason to fall back, while an unwritable
 * or missing program folder gives way to the user's folder.
 */
#include "shell/data_folder.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace qinghe {
namespace {

namespace fs = std::filesystem;

TEST(DataFolder, ChoosesTheFirstUsableFolder) {
    test::TempDir dir;
    // Created and writable, so it is accepted whenever neither the option nor the environment is
    // set.
    const std::string program = dir.path() + "/program";
    fs::create_directory(program);
    const std::string file = dir.write("a-file", "x");
    // Never created here, yet the cases that choose it expect a folder afterwards, so the chooser
    // must create a missing folder together with its missing parents.
    const std::string user = dir.path() + "/home/.local/share/qinghe";
    const std::string option = dir.path() + "/option/data";
    const std::string env = dir.path() + "/env";
    // procfs takes no new file, not even from root.
    const std::string unwritable = "/proc";
    // Made relative to the current working directory, so the case that uses it shows the chooser
    // resolving against that directory to reach dir.path() + "/relative".
    const std::string relative =
        fs::relative(dir.path() + "/relative", fs::current_path()).string();

    struct Case {
        const char* what;
        std::optional<std::string> option;
        std::optional<std::string> env;
        std::string program;
        std::string user;
        std::string expected; ///< the folder, or empty for an error
        // Only a substring of the error is required, found with find, so the rest of the wording
        // may change freely.
        std::string error_part;
    };
    // Rows are what, option, env, program, user, expected and error_part. An empty environment
    // string still yields the program's folder, so it behaves like std::nullopt. An empty option
    // in a later row is an error instead.
    const std::vector<Case> cases = {
        {"option over everything", option, env, program, user, option, ""},
        {"environment over the program's folder", std::nullopt, env, program, user, env, ""},
        {"empty environment counts as unset", std::nullopt, "", program, user, program, ""},
        {"the program's folder when it takes files", std::nullopt, std::nullopt, program, user,
         program, ""},
        {"the user's folder when the program's does not", std::nullopt, std::nullopt, unwritable,
         user, user, ""},
        {"the user's folder when the program's is gone", std::nullopt, std::nullopt,
         dir.path() + "/gone", user, user, ""},
        {"a relative choice becomes absolute", relative, std::nullopt, program, user,
         dir.path() + "/relative", ""},
        {"the path is normalised", dir.path() + "/x/../norm/", std::nullopt, program, user,
         dir.path() + "/norm", ""},
        {"an option naming a file", file, env, program, user, "",
         file + " (from --data-dir): it is a file, not a folder"},
        {"an environment folder below a file", std::nullopt, file + "/sub", program, user, "",
         file + "/sub (from QINGHE_DATA_DIR): it cannot be created"},
        {"an unwritable option is no fallback", unwritable, std::nullopt, program, user, "",
         "/proc (from --data-dir): no file can be created in it"},
        {"an empty option", "", env, program, user, "", "--data-dir: it is empty"},
        {"no folder at all", std::nullopt, std::nullopt, unwritable, "", "",
         "no data folder: the program's folder /proc"},
        {"an unusable user folder", std::nullopt, std::nullopt, unwritable, file, "",
         file + " (from the per-user data folder): it is a file, not a folder"},
    };
    // Rows run in order against shared folders, so a later row can find a folder that an earlier
    // row already created.
    for (const Case& c : cases) {
        const DataFolder chosen = choose_data_folder(c.option, c.env, c.program, c.user);
        if (c.expected.empty()) {
            EXPECT_FALSE(chosen.ok()) << c.what;
            EXPECT_NE(chosen.error.find(c.error_part), std::string::npos)
                << c.what << ": " << chosen.error;
            // Every error must stay on one line.
            EXPECT_EQ(chosen.error.find('\n'), std::string::npos) << c.what;
            continue;
        }
        EXPECT_TRUE(chosen.ok()) << c.what << ": " << chosen.error;
        EXPECT_EQ(chosen.path, c.expected) << c.what;
        // Holds even where nothing existed before, for example the option's "option/data" under a
        // parent that was never made.
        EXPECT_TRUE(fs::is_directory(chosen.path)) << c.what;
        // The probe file is gone again.
        EXPECT_TRUE(fs::is_empty(chosen.path)) << c.what;
    }
}

} // namespace
} // namespace qinghe
