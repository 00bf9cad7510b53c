// The desktop program's lane of the benchmark: reading its event log, following the log as it
// grows, cutting the announcements' audio, and the goals it is held to.

#include "bench_results.h"
#include "desktop_log.h"
#include "interleaved_run.h"
#include "log_follower.h"
#include "speech_relay.h"
#include "support/recording_server.h"
#include "support/temp_dir.h"

#include <condition_variable>
#include <cstdio>
#include <curl/curl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>

namespace qinghe::bench {
namespace {

// read_log_event needs the full time stamp followed by two spaces. The event text is what follows
// the kind's label, an unrecognised stamped line keeps all but its stamp, and a line with no stamp
// or with a single space comes back whole as other.
TEST(DesktopLogTest, LinesReadAsTheirEvents) {
    using Kind = LogEvent::Kind;
    struct Case {
        const char* line;
        Kind kind;
        const char* text;
    };
    const Case cases[] = {
        {"2026-12-13 04:00:00.123  bill recorded: 0  时间2026-12-13 4:00:00  金额1.05  "
         "交易单号1765598400",
         Kind::bill_recorded, "0  时间2026-12-13 4:00:00  金额1.05  交易单号1765598400"},
        {"2026-12-13 04:00:00.125  speak (voice 0): 微信收款到账、一点零五，欢迎再次光临！",
         Kind::speak, "微信收款到账、一点零五，欢迎再次光临！"},
        {"2026-12-13 04:00:00.200  announcement playing: 微信收款到账、一点零五，欢迎再次光临！",
         Kind::announcement_playing, "微信收款到账、一点零五，欢迎再次光临！"},
        {"2026-12-13 04:00:00.600  announcement played: 微信收款到账、一点零五，欢迎再次光临！",
         Kind::announcement_played, "微信收款到账、一点零五，欢迎再次光临！"},
        {"2026-12-13 04:00:00.600  announcement skipped (no audio): 欢迎使用",
         Kind::announcement_skipped, "欢迎使用"},
        {"2026-12-13 04:00:00.600  logged in as 青禾小店", Kind::other, "logged in as 青禾小店"},
        // Without the time stamp nothing is taken for an event.
        {"bill recorded: 0  金额1.05", Kind::other, "bill recorded: 0  金额1.05"},
        {"2026-12-13 04:00:00.600 bill recorded: 0  金额1.05", Kind::other,
         "2026-12-13 04:00:00.600 bill recorded: 0  金额1.05"},
        {"", Kind::other, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const LogEvent event = read_log_event(c.line);
        EXPECT_EQ(event.kind, c.kind);
        EXPECT_EQ(event.text, c.text);
    }
}

// record_amount takes what follows the amount label up to the next space, whether one or two
// spaces follow; a record without the label, or an empty one, gives an empty amount.
TEST(DesktopLogTest, RecordAmountIsTheNumberAfterItsLabel) {
    struct Case {
        const char* record;
        const char* amount;
    };
    const Case cases[] = {
        {"3  时间2018-5-23 14:05:09  金额12.50  交易单号1527055509", "12.50"},
        {"12  时间2018-5-23 14:05:09  金额0.01 交易单号4200000123", "0.01"},
        {"0  时间2018-5-23 14:05:09  金额1.05", "1.05"},
        {"0  时间2018-5-23 14:05:09  交易单号1527055509", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        EXPECT_EQ(record_amount(c.record), c.amount);
    }
}

// 1205 payments give 1205 distinct texts, so each announcement text identifies exactly one amount;
// the greeting is not taken for a payment announcement.
TEST(DesktopLogTest, EveryPaymentOfARunHasWordsOfItsOwn) {
    const std::map<std::string, std::string> amounts = announced_amounts(1205);
    EXPECT_EQ(amounts.size(), 1205u); // no two payments share their words
    EXPECT_EQ(amounts.at("微信收款到账、一十二点五，欢迎再次光临！"), "12.50");
    EXPECT_EQ(amounts.at("微信收款到账、一点零五，欢迎再次光临！"), "1.05");
    EXPECT_TRUE(is_payment_announcement("微信收款到账、一点零五，欢迎再次光临！"));
    EXPECT_FALSE(is_payment_announcement("欢迎使用青禾微信收款监控系统，请扫描登录微信"));
}

/// Collects what a follower hands out and waits for it.
struct Collected {
    std::mutex mutex;
    std::condition_variable changed;
    // Written by the follower's thread through add and read by the test through await, both under
    // mutex.
    std::vector<std::string> lines;

    void add(const std::string& line) {
        {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        }
        // Notified after the lock is released, so the waiter can take it without blocking again.
        changed.notify_all();
    }
    /// Waits (at most 10 s, so that a fault fails fast) until `count` lines came.
    std::vector<std::string> await(std::size_t count) {
        std::unique_lock lock(mutex);
        // On timeout this returns whatever came, so a short list fails the comparison in the test
        // rather than hanging it.
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return lines.size() >= count; });
        return lines;
    }
};

// The stream is closed at the end of each call, so every piece reaches the file before the next
// one is written.
void append(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << bytes;
}

// The follower starts before qinghe.log exists. A line is handed out only at its newline and
// without the \r of a CRLF ending, and lines of other files in the folder are ignored.
TEST(LogFollowerTest, FollowsTheLogFromBeforeItExistsAndAcrossItsRenewal) {
    test::TempDir folder;
    const std::string log = folder.file("qinghe.log");
    Collected collected;
    LogFollower follower(log,
                         [&](const std::string& line, Clock::time_point) { collected.add(line); });
    ASSERT_TRUE(follower.following());

    append(folder.file("other.log"), "not ours\n");
    append(log, "first\nsec");
    EXPECT_EQ(collected.await(1), std::vector<std::string>{"first"});
    append(log, "ond\r\n");
    EXPECT_EQ(collected.await(2), (std::vector<std::string>{"first", "second"}));

    // The log grows too large: renamed away, begun again.
    append(log, "last of the old\n");
    // After the rename the new file is read from its first line, and every line of the renamed one
    // still comes first.
    std::filesystem::rename(log, log + ".1");
    append(log, "first of the new\n");
    append(log, "and one more\n");
    EXPECT_EQ(collected.await(5), (std::vector<std::string>{"first", "second", "last of the old",
                                                            "first of the new", "and one more"}));
}

TEST(LogFollowerTest, HandsOutWhatTheFileHeldBefore) {
    test::TempDir folder;
    const std::string log = folder.file("qinghe.log");
    // Lines already in the file when the follower starts are handed out too, not only those
    // appended later.
    append(log, "one\ntwo\n");
    Collected collected;
    {
        LogFollower follower(
            log, [&](const std::string& line, Clock::time_point) { collected.add(line); });
        EXPECT_EQ(collected.await(2), (std::vector<std::string>{"one", "two"}));
        append(log, "three\n");
    } // the line written before the follower goes is handed out
    std::lock_guard lock(collected.mutex);
    EXPECT_EQ(collected.lines, (std::vector<std::string>{"one", "two", "three"}));
}

// An MPEG-2 layer III frame of 32 kbit/s at 22050 Hz (104 bytes, 576 samples: 26.12 ms) as
// lame writes for the speech stand-in; `fill` marks it, `tag` is written into it.
std::string frame(char fill, const std::string& tag = {}) {
    // 104 bytes of fill with the four header bytes over the first four and the tag written from
    // byte 21; an empty tag leaves the fill untouched.
    std::string bytes(104, fill);
    bytes[0] = static_cast<char>(0xFF);
    bytes[1] = static_cast<char>(0xF3);
    bytes[2] = static_cast<char>(0x40);
    bytes[3] = static_cast<char>(0xC4);
    bytes.replace(21, tag.size(), tag);
    return bytes;
}

// About 26.12 ms per frame, so a 300 ms limit keeps 11 frames (300 / 26.12 = 11.5) and 100 ms
// keeps 3 (3.8).
constexpr double frame_ms = 576.0 * 1000 / 22050;

// The head frame, an Info frame by default, is followed by frames filled with 'a' to 't' in turn,
// so neighbouring frames differ and a wrong cut shows in the bytes; clip(n, "") is n audio frames
// alone.
std::string clip(int frames, const std::string& head = frame('i', "Info")) {
    std::string bytes = head;
    for (int i = 0; i < frames; ++i) {
        bytes += frame(static_cast<char>('a' + i % 20));
    }
    return bytes;
}

TEST(SpeechRelayTest, AudioIsCutToItsFirstFrames) {
    struct Case {
        const char* name;
        std::string mp3;
        int limit_ms;
        std::string expected;
        bool cut;
        double original_ms;
    };
    // An ID3 tag of 15 bytes in all, expected to stay in front of the cut audio.
    const std::string id3 = std::string("ID3\x03\x00\x00\x00\x00\x00\x05", 10) + "abcde";
    // Each expected result drops the Info frame, and original_ms counts audio frames only. The
    // truncated clip holds 3 whole frames plus 94 bytes of a fourth, which is dropped without
    // counting as a cut. A body that is not MP3 comes back unchanged with 0 ms.
    const Case cases[] = {
        {"40 frames to 300 ms: 11 frames, without the Info frame", clip(40), 300, clip(11, ""),
         true, 40 * frame_ms},
        {"shorter than the limit: every frame", clip(5), 300, clip(5, ""), false, 5 * frame_ms},
        {"an ID3 tag stays", id3 + clip(20), 100, id3 + clip(3, ""), true, 20 * frame_ms},
        {"a limit below one frame keeps one", clip(3), 1, clip(1, ""), true, 3 * frame_ms},
        {"a cut last frame stays out", clip(4).substr(0, 104 * 5 - 10), 300, clip(3, ""), false,
         3 * frame_ms},
        {"not audio: as it came", "{\"err_no\":501}", 300, "{\"err_no\":501}", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TrimmedAudio audio = trim_mp3(c.mp3, std::chrono::milliseconds(c.limit_ms));
        EXPECT_EQ(audio.mp3, c.expected);
        EXPECT_EQ(audio.cut, c.cut);
        EXPECT_NEAR(audio.original_ms, c.original_ms, 0.01);
    }
}

// libcurl write callback that appends each chunk to the string given as WRITEDATA; returning the
// full size tells libcurl every byte was taken.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

TEST(SpeechRelayTest, PassesRequestsOnAndCutsTheAudioOfTheAnswers) {
    // The fake speech service answers per=9 with a JSON error and any other request with 40 frames
    // of audio.
    test::RecordingServer speech([](const test::RecordedRequest& request) {
        if (request.target.find("per=9") != std::string::npos) {
            return test::make_reply("HTTP/1.1 200 OK", {"Content-Type: application/json"},
                                    "{\"err_msg\":\"parameter error.\",\"err_no\":501}");
        }
        return test::make_reply("HTTP/1.1 200 OK", {"Content-Type: audio/mp3"}, clip(40));
    });
    // Forwards to the fake service and cuts audio answers to 300 ms, which is 11 frames.
    SpeechRelay relay(speech.host(), std::chrono::milliseconds(300));
    auto get = [&relay](const std::string& query, std::string& type) {
        std::string body;
        CURL* curl = curl_easy_init();
        const std::string url = "http://" + relay.host() + "/text2audio?" + query;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
        EXPECT_EQ(curl_easy_perform(curl), CURLE_OK);
        char* content_type = nullptr;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &content_type);
        type = content_type != nullptr ? content_type : "";
        curl_easy_cleanup(curl);
        return body;
    };
    std::string type;
    EXPECT_EQ(get("tex=a&per=0", type), clip(11, ""));
    EXPECT_EQ(type, "audio/mp3");
    // The error body and its content type pass through untouched and do not count as a clip, so
    // clips() is 1 after two requests.
    EXPECT_EQ(get("tex=a&per=9", type), "{\"err_msg\":\"parameter error.\",\"err_no\":501}");
    EXPECT_EQ(type, "application/json");
    const std::vector<test::RecordedRequest> passed = speech.requests();
    ASSERT_EQ(passed.size(), 2u);
    EXPECT_EQ(passed[0].target, "/text2audio?tex=a&per=0");
    EXPECT_EQ(relay.clips(), 1);
    // The longest original is the uncut audio answer, 40 frames, not the 11 that were sent on.
    EXPECT_NEAR(relay.longest_original_ms(), 40 * frame_ms, 0.01);
}

// measured is the number of bill-line latencies; both lists hold the payments in the same order.
ClientRun desktop(std::vector<double> bill, std::vector<double> announcement) {
    ClientRun run;
    run.name = "qinghe";
    run.milestones = {"bill line", "announcement start"};
    run.latencies_ms["bill line"] = std::move(bill);
    run.latencies_ms["announcement start"] = std::move(announcement);
    run.measured = static_cast<int>(run.latencies_ms["bill line"].size());
    return run;
}

ClientRun bare(std::vector<double> latencies) {
    ClientRun run;
    run.name = "bare client";
    run.milestones = {"message read"};
    run.latencies_ms["message read"] = std::move(latencies);
    run.measured = static_cast<int>(run.latencies_ms["message read"].size());
    return run;
}

TEST(DesktopGoalsTest, BillLineAgainstTheFloorAndTheAnnouncementAfterTheBillLine) {
    // Bill line: median 12, p99 40; floor: median 10, p99 20. Announcement after the bill line:
    // 100, 160, 90 (median 100).
    std::vector<ClientRun> clients = {desktop({12, 40, 11}, {112, 200, 101}), bare({10, 20, 5})};
    // after_first_milestone subtracts each payment's bill-line latency from its announcement
    // latency: 112 - 12, 200 - 40, 101 - 11. The first milestone itself, or a run without the
    // named milestone, gives nothing.
    EXPECT_EQ(after_first_milestone(clients[0], "announcement start"),
              (std::vector<double>{100, 160, 90}));
    EXPECT_TRUE(after_first_milestone(clients[0], "bill line").empty());
    EXPECT_TRUE(after_first_milestone(clients[1], "announcement start").empty());

    // As the checks read them: bill-line median over the floor's (12 / 10 = 1.2), bill-line p99
    // over the floor's (40 / 20 = 2.0), the announcement's median after the bill line (100 ms),
    // and a count of qinghe's faults (0 here, 1 with one missed payment).
    std::vector<Goal> goals = evaluate_desktop_goals(clients, "qinghe", "bare client");
    ASSERT_EQ(goals.size(), 4u);
    ASSERT_TRUE(goals[0].value && goals[1].value && goals[2].value && goals[3].value);
    EXPECT_DOUBLE_EQ(*goals[0].value, 1.2);
    EXPECT_TRUE(goals[0].met());
    EXPECT_DOUBLE_EQ(*goals[1].value, 2.0); // at the limit: met
    EXPECT_TRUE(goals[1].met());
    EXPECT_DOUBLE_EQ(*goals[2].value, 100);
    EXPECT_TRUE(goals[2].met());
    EXPECT_DOUBLE_EQ(*goals[3].value, 0);
    EXPECT_TRUE(goals[3].met());

    // 14 / 10 = 1.4 and 41 / 20 = 2.05 exceed their limits. The announcement after the bill line
    // becomes 156, 159 and 90, with a median of 156.
    clients[0] = desktop({14, 41, 11}, {170, 200, 101});
    clients[0].missed = 1;
    clients[1].duplicates = 3; // the floor's faults are not qinghe's
    goals = evaluate_desktop_goals(clients, "qinghe", "bare client");
    EXPECT_FALSE(goals[0].met()); // 1.4
    EXPECT_FALSE(goals[1].met()); // 2.05
    EXPECT_DOUBLE_EQ(*goals[2].value, 156);
    EXPECT_FALSE(goals[2].met());
    EXPECT_DOUBLE_EQ(*goals[3].value, 1);
    EXPECT_FALSE(goals[3].met());

    // Without qinghe's figures nothing is met.
    for (const Goal& goal : evaluate_desktop_goals({bare({10})}, "qinghe", "bare client")) {
        SCOPED_TRACE(goal.name);
        EXPECT_FALSE(goal.met());
    }
}

TEST(DesktopGoalsTest, TheTableShowsTheAnnouncementAfterTheBillLine) {
    BenchResults results;
    results.clients = {desktop({12, 40, 11}, {112, 200, 101}), bare({10, 20, 5})};
    // Both the table row and the JSON's after_first median carry the 100 ms median traced above.
    const std::string table = results_table(results);
    EXPECT_NE(table.find("announcement start after bill line, median / p99 (ms)  100.00 / 160.00"),
              std::string::npos)
        << table;
    const auto json = results_json(results);
    EXPECT_DOUBLE_EQ(json["clients"][0]["latency"]["announcement start"]["after_first"]["median_ms"]
                         .get<double>(),
                     100);
}

} // namespace
} // namespace qinghe::bench
