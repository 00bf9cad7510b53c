/*
 * Tests the helpers that place announcement audio in the temporary folder: finding the folder from
 * TMPDIR, writing audio under a fresh name, recognising those names and removing old files.
 * ScopedEnv changes TMPDIR for one block and restores it on exit. One test lowers the process's
 * file-size limit to make a write fail partway. The name test fixes the exact pattern, and the
 * cleanup test depends on it, because only files whose names match and which are older than the
 * given age are removed.
 */
#include "speech/announcement_files.h"
#include "support/temp_dir.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace qinghe {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Returns a deterministic, non-constant byte pattern, so a truncated or shifted write would not
// compare equal.
Bytes some_bytes(std::size_t count) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    return bytes;
}

// Sets an environment variable for the life of the object and puts the old value back.
class ScopedEnv {
public:
    // Only the pointer to name is kept, so the caller's string must outlive the object, which
    // string literals do. A null value unsets the variable instead of setting it.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied into a std::string at once, because a later setenv may replace
        // the storage getenv pointed to.
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    // Puts back whatever was there before: the old value, or no variable at all if there was none.
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(AnnouncementFolder, IsTheTemporaryFolderWithASeparator) {
    test::TempDir dir;
    {
        ScopedEnv tmpdir("TMPDIR", dir.path().c_str());
        // With TMPDIR set, with or without a trailing slash, the folder is that path ending in
        // exactly one "/".
        EXPECT_EQ(announcement_folder(), dir.path() + "/");
    }
    {
        ScopedEnv tmpdir("TMPDIR", (dir.path() + "/").c_str());
        EXPECT_EQ(announcement_folder(), dir.path() + "/");
    }
    {
        ScopedEnv tmpdir("TMPDIR", nullptr);
        // An unset TMPDIR falls back to "/tmp/".
        EXPECT_EQ(announcement_folder(), "/tmp/");
    }
    {
        // A temporary folder that is not there is no folder to write to.
        ScopedEnv tmpdir("TMPDIR", dir.file("missing").c_str());
        // An empty string is how a missing folder is reported.
        EXPECT_EQ(announcement_folder(), "");
    }
}

TEST(AnnouncementFile, HoldsTheWholeAudioUnderANameOfItsOwn) {
    test::TempDir dir;
    const Bytes mp3 = some_bytes(100000);
    std::set<std::string> paths;
    // The folder is given once with a trailing slash and once without; both must put files
    // directly inside dir, with no doubled separator.
    for (const std::string& folder : {dir.path() + "/", dir.path()}) {
        for (int i = 0; i < 3; ++i) {
            const std::optional<std::string> path = write_announcement_file(folder, mp3);
            ASSERT_TRUE(path.has_value());
            EXPECT_EQ(fs::path(*path).parent_path(), fs::path(dir.path()));
            EXPECT_TRUE(is_announcement_file_name(fs::path(*path).filename().string())) << *path;
            EXPECT_EQ(test::read_file_bytes(*path), std::string(mp3.begin(), mp3.end()));
            paths.insert(*path);
        }
    }
    // Six writes of the same audio give six distinct paths and six files, so a name is never
    // reused while an earlier file with that name exists.
    EXPECT_EQ(paths.size(), 6u);
    EXPECT_EQ(test::names_in_folder(dir.path()).size(), 6u);
    // Audio joined from clips is a WAV file, named so.
    const std::optional<std::string> wav = write_announcement_file(dir.path(), mp3, true);
    // The third argument marks the audio as WAV; the name still fits the accepted pattern, ending
    // in ".wav".
    ASSERT_TRUE(wav.has_value());
    EXPECT_EQ(fs::path(*wav).extension(), ".wav");
    EXPECT_TRUE(is_announcement_file_name(fs::path(*wav).filename().string())) << *wav;
}

TEST(AnnouncementFile, NothingIsWrittenWithoutAudioOrFolder) {
    test::TempDir dir;
    const std::string not_a_folder = dir.write("plain", "x");
    // Each call returns nullopt: empty audio, an empty folder string, a missing folder, and a
    // plain file given as the folder. None of them leaves a file beside "plain".
    EXPECT_EQ(write_announcement_file(dir.path(), Bytes()), std::nullopt);
    EXPECT_EQ(write_announcement_file("", some_bytes(10)), std::nullopt);
    EXPECT_EQ(write_announcement_file(dir.file("missing"), some_bytes(10)), std::nullopt);
    EXPECT_EQ(write_announcement_file(not_a_folder, some_bytes(10)), std::nullopt);
    EXPECT_EQ(test::names_in_folder(dir.path()), std::set<std::string>{"plain"});
}

TEST(AnnouncementFile, AudioThatDoesNotFitLeavesNoFile) {
    test::TempDir dir;
    // The system refuses bytes beyond 4 KiB per file, as a full disk would.
    rlimit old_limit{};
    // The old limit is saved so that both the soft and the hard value can be put back; only the
    // soft limit is lowered.
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit small = old_limit;
    small.rlim_cur = 4096;
    // Going over RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process. Ignoring it
    // makes the oversized write fail with an error the function can report instead.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::optional<std::string> too_big =
        write_announcement_file(dir.path(), some_bytes(65536));
    const std::optional<std::string> small_enough =
        write_announcement_file(dir.path(), some_bytes(1000));
    // The limit and the handler are restored before any check, so the rest of the test run is not
    // limited.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    // 65536 bytes cannot fit under 4096, so that write fails and its partial file must be deleted;
    // 1000 bytes fit, and that file is the only one left in the folder.
    EXPECT_EQ(too_big, std::nullopt);
    ASSERT_TRUE(small_enough.has_value());
    EXPECT_EQ(test::names_in_folder(dir.path()),
              std::set<std::string>{fs::path(*small_enough).filename().string()});
}

// The cases pin the pattern: the prefix "baidu_yuyin_" in lower case, exactly eight ASCII letters
// or digits, then ".mp3" or ".wav" in lower case, with nothing before or after. In the non-ASCII
// case eight bytes follow the prefix but not all of them are letters or digits, so the name is
// refused.
TEST(AnnouncementFile, NameIsExactlyThePattern) {
    const struct {
        const char* name;
        bool ours;
    } cases[] = {
        {"baidu_yuyin_Ab3dEf9H.mp3", true},
        {"baidu_yuyin_00000000.mp3", true},
        {"baidu_yuyin_Ab3dEf9H.wav", true},
        {"baidu_yuyin_Ab3dEf9H.ogg", false},
        {"baidu_yuyin_Ab3dEf9.wav", false},
        {"baidu_yuyin_Ab3dEf9.mp3", false},
        {"baidu_yuyin_Ab3dEf9HX.mp3", false},
        {"baidu_yuyin_Ab3d-f9H.mp3", false},
        {"baidu_yuyin_Ab3d f9H.mp3", false},
        {"baidu_yuyin_Ab3dEf9H.MP3", false},
        {"Baidu_yuyin_Ab3dEf9H.mp3", false},
        {"baidu_yuyin_Ab3dEf9H.mp3x", false},
        {"xbaidu_yuyin_Ab3dEf9H.mp3", false},
        {"baidu_yuyin_Ab3dEf9H.WAV", false},
        {"baidu_yuyin_\xd6\xd0\xce\xc4"
         "Ab3d.mp3",
         false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_announcement_file_name(c.name), c.ours) << c.name;
    }
}

TEST(StaleAnnouncementFiles, OnlyOldFilesOfOursGo) {
    test::TempDir dir;
    test::TempDir elsewhere;
    const auto now = fs::file_time_type::clock::now();
    // Files, folders and symbolic links are made under matching names to show that only regular
    // files are removed.
    enum class Kind { file, folder, link };
    const struct {
        const char* name;
        Kind kind;
        std::chrono::seconds age;
        bool removed;
    } cases[] = {
        {"baidu_yuyin_Old00001.mp3", Kind::file, 11min, true},
        {"baidu_yuyin_Old00002.mp3", Kind::file, 48h, true},
        {"baidu_yuyin_Fresh001.mp3", Kind::file, 9min, false},
        {"baidu_yuyin_Fresh002.mp3", Kind::file, 0s, false},
        {"baidu_yuyin_Future01.mp3", Kind::file, -1h, false},
        {"baidu_yuyin_Old0001.mp3", Kind::file, 1h, false},
        {"baidu_yuyin_Old000001.mp3", Kind::file, 1h, false},
        {"baidu_yuyin_Old00003.mp3.part", Kind::file, 1h, false},
        {"notes.mp3", Kind::file, 1h, false},
        {"baidu_yuyin_Folder01.mp3", Kind::folder, 1h, false},
        {"baidu_yuyin_Linked01.mp3", Kind::link, 1h, false},
    };
    for (const auto& c : cases) {
        const fs::path path = fs::path(dir.path()) / c.name;
        switch (c.kind) {
        case Kind::file:
            dir.write(c.name, "mp3");
            break;
        case Kind::folder:
            fs::create_directory(path);
            break;
        case Kind::link:
            // The link's target is old too, and is nobody's announcement to remove.
            fs::create_symlink(elsewhere.write("target.mp3", "mp3"), path);
            fs::last_write_time(elsewhere.file("target.mp3"), now - c.age);
            break;
        }
        // last_write_time follows symbolic links, so for a link only its target's time is set
        // above; applying it to the link path would change the same target again.
        if (c.kind != Kind::link) {
            fs::last_write_time(path, now - c.age);
        }
    }

    // With a ten-minute age, ages of 11 minutes and 48 hours go, while 9 minutes, zero and a time
    // in the future stay. Names one character short or long, with an extra suffix or without the
    // prefix also stay, as do the folder and the link, so the count is 2.
    EXPECT_EQ(remove_stale_announcement_files(dir.path(), 10min), 2);
    for (const auto& c : cases) {
        // symlink_status does not follow links, so the link is judged by its own presence and not
        // by its target's.
        EXPECT_EQ(fs::symlink_status(fs::path(dir.path()) / c.name).type() ==
                      fs::file_type::not_found,
                  c.removed)
            << c.name;
    }
    // The target in the other folder must still exist after the cleanup.
    EXPECT_TRUE(fs::exists(elsewhere.file("target.mp3")));
    // Nothing is left to remove the second time.
    EXPECT_EQ(remove_stale_announcement_files(dir.path(), 10min), 0);
    // A missing folder and an empty folder string each remove nothing and report 0 rather than
    // failing.
    EXPECT_EQ(remove_stale_announcement_files(dir.file("missing"), 10min), 0);
    EXPECT_EQ(remove_stale_announcement_files("", 10min), 0);
}

} // namespace
} // namespace qinghe
