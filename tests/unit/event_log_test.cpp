/*
 * Tests EventLog, which appends lines to a file with a local-time stamp in milliseconds, two
 * spaces, then the text. Control characters are flattened onto one line, and a line too long for
 * the size limit is cut on a character boundary. A file that would pass the limit is moved to one
 * ".1" file, replacing any older one. The helpers read the log back as lines or bytes, and text_of
 * checks the stamp's form and strips it. write returns false while the file cannot be written,
 * works again once it can, and concurrent writers must neither interleave nor lose lines.
 */
#include "shell/event_log.h"
#include "support/temp_dir.h"
#include "util/utf8.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace qinghe {
namespace {

std::vector<std::string> read_lines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whole seconds in the same form as the first 19 characters of a stamp, so the two can be compared
// as text.
std::string local_seconds_text() {
    const std::time_t now = std::time(nullptr);
    std::tm fields{};
    localtime_r(&now, &fields);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &fields);
    return text;
}

// The line's text after its time stamp, once the stamp's form is checked.
std::string text_of(const std::string& line) {
    static const std::regex stamp(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}  )");
    EXPECT_TRUE(std::regex_search(line, stamp)) << line;
    // 25 is the 23-byte stamp "YYYY-MM-DD HH:MM:SS.mmm" plus two spaces; a shorter line gives
    // empty text instead of throwing from substr.
    return line.size() >= 25 ? line.substr(25) : "";
}

TEST(EventLog, WritesStampedLinesInLocalTime) {
    test::TempDir dir;
    EventLog log(dir.file("qinghe.log"));
    const std::string before = local_seconds_text();
    ASSERT_TRUE(log.write("program started"));
    ASSERT_TRUE(log.write(reinterpret_cast<const char*>(u8"登录成功")));
    const std::string after = local_seconds_text();

    const std::vector<std::string> lines = read_lines(log.path());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(text_of(lines[0]), "program started");
    EXPECT_EQ(text_of(lines[1]), reinterpret_cast<const char*>(u8"登录成功"));
    // Stamps of this form sort as text; the line's second lies between the two readings.
    const std::string second = lines[0].substr(0, 19);
    // A write can cross a second boundary, so the stamp is bounded by the two readings rather than
    // compared for equality.
    EXPECT_LE(before, second);
    EXPECT_GE(after, second);
    EXPECT_EQ(read_bytes(log.path()).back(), '\n');
}

TEST(EventLog, FlattensControlCharactersIntoOneLine) {
    test::TempDir dir;
    EventLog log(dir.file("qinghe.log"));
    const std::string nasty = std::string("a\r\nb\tc\x01\x7f") + "\xC2\x85" + "d" + "\xE2\x80\xA8" +
                              "e\xFF" + "f" + std::string(1, '\0') + "g";
    ASSERT_TRUE(log.write(nasty));
    const std::vector<std::string> lines = read_lines(log.path());
    ASSERT_EQ(lines.size(), 1u);
    // Traced against the expected text: \r and \n each become a space, as do tab, \x01, \x7f, NUL
    // and each multi-byte sequence, so "c" is followed by three spaces; the byte \xFF becomes '?'.
    EXPECT_EQ(text_of(lines[0]), "a  b c   d e?f g");
}

TEST(EventLog, CutsALineTooLongForTheLog) {
    test::TempDir dir;
    // With a limit of 100 the whole line must fit: 100 less 25 bytes of stamp and 1 newline leaves
    // 74 bytes, which holds 24 characters of 3 bytes. That gives 25 + 72 + 1 = 98 bytes in the
    // file.
    EventLog log(dir.file("qinghe.log"), 100);
    // Three-byte characters: the cut must fall between them.
    std::string line;
    for (int i = 0; i < 100; ++i) {
        line += reinterpret_cast<const char*>(u8"禾");
    }
    ASSERT_TRUE(log.write(line));
    const std::string bytes = read_bytes(log.path());
    EXPECT_LE(bytes.size(), 100u);
    EXPECT_GE(bytes.size(), 98u);
    EXPECT_TRUE(is_utf8(bytes));
    EXPECT_EQ(bytes.back(), '\n');
}

TEST(EventLog, RotatesKeepingOneOlderFile) {
    test::TempDir dir;
    // Each line is 25 bytes of stamp, 24 of text and a line end: four fill the log.
    EventLog log(dir.file("qinghe.log"), 200);
    for (int i = 1; i <= 9; ++i) {
        char text[32];
        // "line %02d " is 8 characters, and with 16 dots the text is 24 bytes.
        std::snprintf(text, sizeof text, "line %02d %s", i, std::string(16, '.').c_str());
        ASSERT_TRUE(log.write(text));
    }
    const auto texts = [](const std::string& path) {
        std::vector<std::string> out;
        for (const std::string& line : read_lines(path)) {
            out.push_back(text_of(line).substr(0, 7));
        }
        return out;
    };
    EXPECT_EQ(texts(log.path() + ".1"),
              (std::vector<std::string>{"line 05", "line 06", "line 07", "line 08"}));
    EXPECT_EQ(texts(log.path()), std::vector<std::string>{"line 09"});
    EXPECT_FALSE(std::filesystem::exists(log.path() + ".2"));
    // Exactly four 50-byte lines, so the older file is filled to the limit and not past it.
    EXPECT_EQ(std::filesystem::file_size(log.path() + ".1"), 200u);
}

TEST(EventLog, ConcurrentWritersGiveWholeLines) {
    test::TempDir dir;
    // Small enough to rotate many times while the threads write.
    EventLog log(dir.file("qinghe.log"), 4 * 1024);
    constexpr int threads = 4;
    constexpr int lines_each = 300;
    std::atomic<int> failed_writes = 0;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([&log, &failed_writes, t] {
            for (int i = 0; i < lines_each; ++i) {
                failed_writes +=
                    !log.write("writer " + std::to_string(t) + " line " + std::to_string(i) + " " +
                               std::string(40, static_cast<char>('a' + t)));
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    EXPECT_EQ(failed_writes, 0);
    // The writer's letter must appear 40 times, one captured plus 39 repeats, so a line cut short
    // or mixed with another writer's fails.
    const std::regex whole(R"(^writer (\d) line (\d+) ([a-d])\3{39}$)");
    std::map<int, int> last_seen;
    std::size_t count = 0;
    // The older file first, then the current one, reads the lines from oldest to newest.
    for (const std::string& path : {log.path() + ".1", log.path()}) {
        EXPECT_LE(std::filesystem::file_size(path), 4u * 1024);
        for (const std::string& line : read_lines(path)) {
            std::smatch match;
            const std::string text = text_of(line);
            ASSERT_TRUE(std::regex_match(text, match, whole)) << line;
            const int writer = std::stoi(match[1]);
            const int number = std::stoi(match[2]);
            EXPECT_EQ(match[3].str()[0], 'a' + writer);
            // The two files hold the newest lines in the order they were written, so each
            // writer's lines there run on without a gap.
            if (last_seen.count(writer) != 0) {
                EXPECT_EQ(number, last_seen[writer] + 1) << line;
            }
            last_seen[writer] = number;
            ++count;
        }
    }
    for (const auto& [writer, number] : last_seen) {
        // Each writer's newest line, number 299, must be present, so rotation lost nothing at the
        // tail.
        EXPECT_EQ(number, lines_each - 1) << writer;
    }
    // The older file alone is nearly full: lines of under 100 bytes, none lost inside it.
    EXPECT_GE(count, 4u * 1024 / 100);
}

TEST(EventLog, GoesOnWhenTheFileCannotBeWritten) {
    test::TempDir dir;
    const std::string folder = dir.path() + "/later";
    EventLog log(folder + "/qinghe.log");
    // The folder does not exist yet, so the write fails and returns false.
    EXPECT_FALSE(log.write("nowhere to go"));
    std::filesystem::create_directory(folder);
    // After a failure the log opens the file again instead of staying failed.
    EXPECT_TRUE(log.write("now it can"));
    // A log removed while the program runs is begun again, not written into the void.
    std::filesystem::remove(log.path());
    EXPECT_TRUE(log.write("again"));
    const std::vector<std::string> lines = read_lines(log.path());
    // "now it can" went with the removed file, so only the line written after the removal remains.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(text_of(lines[0]), "again");
}

} // namespace
} // namespace qinghe
