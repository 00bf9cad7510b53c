// The announcement queue with real mp3 audio (spoken by espeak-ng, encoded by lame) in Qt's
// media player. The Announcer suite needs a sound output: ctest runs it under a private
// PulseAudio whose null sink is recorded (with_null_sink.sh). AnnouncerWithoutSound runs with
// no sound server at all.

#include "platform/announcer.h"
#include "platform/qt_text.h"
#include "speech/announcement_files.h"
#include "support/temp_dir.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// QStrings in failure messages as text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace qinghe {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Long enough for a short announcement on a busy machine; a hang fails within it.
constexpr int patience_ms = 20000;

/// The mp3 of `text` as espeak-ng speaks it, made once per run.
const Bytes& speech_mp3(const QString& text) {
    static test::TempDir dir;
    static std::map<QString, Bytes> made;
    auto found = made.find(text);
    if (found != made.end()) {
        return found->second;
    }
    const QString wav = QString::fromStdString(dir.file("speech.wav"));
    const QString mp3 = QString::fromStdString(dir.file("speech.mp3"));
    const bool spoken =
        QProcess::execute("espeak-ng", {"-v", "cmn-latn-pinyin", "-w", wav, text}) == 0;
    const bool encoded = spoken && QProcess::execute("lame", {"--quiet", wav, mp3}) == 0;
    EXPECT_TRUE(encoded) << "espeak-ng or lame failed for " << text.toStdString();
    return made.emplace(text, to_bytes(test::read_file_bytes(mp3.toStdString()))).first->second;
}

/// Our files in `folder`.
std::set<std::string> announcement_files_in(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (is_announcement_file_name(name)) {
            names.insert(name);
        }
    }
    return names;
}

/// The speech service as the tests want it: audio or an error per text, in any thread.
class FakeSpeech {
public:
    void set(const QString& text, SpeechAudio audio) {
        const std::lock_guard lock(mutex_);
        replies_[text] = std::move(audio);
    }
    SpeechFetch fetch() {
        return [this](const Text& text, int voice_number) {
            const std::lock_guard lock(mutex_);
            const QString key = to_qstring(text);
            calls_.push_back({key, voice_number, QThread::currentThread()});
            const auto found = replies_.find(key);
            return found == replies_.end() ? SpeechAudio{{}, "unknown text"} : found->second;
        };
    }
    struct Call {
        QString text;
        int voice_number;
        QThread* thread;
    };
    std::vector<Call> calls() {
        const std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    std::mutex mutex_;
    std::map<QString, SpeechAudio> replies_;
    std::vector<Call> calls_;
};

/// What an announcer reported, in order: "playing X", "played X", "skipped X".
class Reports {
public:
    explicit Reports(Announcer& announcer) {
        QObject::connect(&announcer, &Announcer::playing, &context_,
                         [this](const QString& text) { events_.push_back("playing " + text); });
        QObject::connect(&announcer, &Announcer::played, &context_, [this](const QString& text) {
            events_.push_back("played " + text);
            ++ended_;
        });
        QObject::connect(&announcer, &Announcer::skipped, &context_,
                         [this](const QString& text, const QString& reason) {
                             events_.push_back("skipped " + text);
                             reasons_[text] = reason;
                             ++ended_;
                         });
    }
    /// Waits until `count` announcements have ended (played or skipped).
    bool wait_for_ended(int count) {
        return QTest::qWaitFor([&] { return ended_ >= count; }, patience_ms);
    }
    const QStringList& events() const { return events_; }
    QString reason(const QString& text) const { return reasons_.value(text); }

private:
    QObject context_;
    QStringList events_;
    QMap<QString, QString> reasons_;
    int ended_ = 0;
};

class AnnouncerTest : public testing::Test {
protected:
    void SetUp() override {
        for (const QString& text :
             {QStringLiteral("一元"), QStringLiteral("二元"), QStringLiteral("三元")}) {
            speech.set(text, SpeechAudio{speech_mp3(text), {}});
        }
    }
    std::unique_ptr<Announcer> make_announcer() {
        return std::make_unique<Announcer>(speech.fetch(), folder.path() + "/");
    }
    void announce(Announcer& announcer, const QString& text, int voice = 0) {
        announcer.announce(to_gbk(text), voice);
    }

    test::TempDir folder;
    FakeSpeech speech;
};

TEST_F(AnnouncerTest, QuickAnnouncementsEachPlayToTheEndInOrder) {
    auto announcer = make_announcer();
    EXPECT_EQ(announcer->player()->objectName(), QStringLiteral("媒体播放1"));
    Reports reports(*announcer);
    announce(*announcer, "一元", 3);
    announce(*announcer, "二元", 4);
    announce(*announcer, "三元", 0);
    ASSERT_TRUE(reports.wait_for_ended(3)) << reports.events().join(", ").toStdString();
    EXPECT_EQ(reports.events(), QStringList({"playing 一元", "played 一元", "playing 二元",
                                             "played 二元", "playing 三元", "played 三元"}));
    // The audio was fetched on a thread of its own, in the voices asked for.
    const auto calls = speech.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].voice_number, 3);
    EXPECT_EQ(calls[1].voice_number, 4);
    EXPECT_EQ(calls[2].voice_number, 0);
    for (const auto& call : calls) {
        EXPECT_NE(call.thread, QThread::currentThread());
    }
    EXPECT_EQ(announcement_files_in(folder.path()), std::set<std::string>());
}

TEST_F(AnnouncerTest, AnnouncementsWithoutPlayableAudioAreSkippedAndTheQueueGoesOn) {
    const Bytes not_mp3(4000, 0x5a);
    speech.set("没有令牌", SpeechAudio{{}, "no token: HTTP 500"});
    speech.set("空的", SpeechAudio{{}, {}});
    speech.set("坏的", SpeechAudio{not_mp3, {}});
    auto announcer = make_announcer();
    Reports reports(*announcer);
    announce(*announcer, "没有令牌");
    announce(*announcer, "一元");
    announce(*announcer, "空的");
    announce(*announcer, "坏的");
    announce(*announcer, "二元");
    ASSERT_TRUE(reports.wait_for_ended(5)) << reports.events().join(", ").toStdString();

    QStringList events = reports.events();
    // An undecodable file may be reported as started before the player gives up on it.
    events.removeAll("playing 坏的");
    EXPECT_EQ(events, QStringList({"skipped 没有令牌", "playing 一元", "played 一元",
                                   "skipped 空的", "skipped 坏的", "playing 二元", "played 二元"}));
    EXPECT_EQ(reports.reason("没有令牌"), "no token: HTTP 500");
    EXPECT_EQ(reports.reason("空的"), "no audio");
    EXPECT_FALSE(reports.reason("坏的").isEmpty());
    EXPECT_EQ(announcement_files_in(folder.path()), std::set<std::string>());
}

TEST_F(AnnouncerTest, AudioThatCannotBeSavedIsSkipped) {
    Announcer announcer(speech.fetch(), folder.file("missing"));
    Reports reports(announcer);
    announce(announcer, "一元");
    ASSERT_TRUE(reports.wait_for_ended(1));
    EXPECT_EQ(reports.events(), QStringList({"skipped 一元"}));
    EXPECT_TRUE(reports.reason("一元").startsWith("cannot write the audio to "))
        << reports.reason("一元").toStdString();
}

TEST_F(AnnouncerTest, AnnouncementsFromOtherThreadsArePlayed) {
    auto announcer = make_announcer();
    Reports reports(*announcer);
    std::thread worker([&] {
        announce(*announcer, "一元");
        announce(*announcer, "二元");
    });
    worker.join();
    ASSERT_TRUE(reports.wait_for_ended(2)) << reports.events().join(", ").toStdString();
    EXPECT_EQ(reports.events(),
              QStringList({"playing 一元", "played 一元", "playing 二元", "played 二元"}));
}

TEST_F(AnnouncerTest, TheNextAudioIsFetchedWhileOnePlays) {
    std::atomic<int> first_state{0}; // 1 once the first one plays, 2 once it has ended
    std::atomic<int> seen_by_second_fetch{-1};
    const SpeechFetch plain = speech.fetch();
    Announcer announcer(
        [&](const Text& text, int voice) {
            if (to_qstring(text) == "二元") {
                // Waits (bounded) for the first one to start, then fetches at once.
                for (int i = 0; i < 2000 && first_state == 0; ++i) {
                    std::this_thread::sleep_for(5ms);
                }
                seen_by_second_fetch = first_state.load();
            }
            return plain(text, voice);
        },
        folder.path());
    QObject::connect(&announcer, &Announcer::playing, &announcer, [&](const QString& text) {
        if (text == "一元") {
            first_state = 1;
        }
    });
    QObject::connect(&announcer, &Announcer::played, &announcer, [&](const QString& text) {
        if (text == "一元") {
            first_state = 2;
        }
    });
    Reports reports(announcer);
    announce(announcer, "一元");
    announce(announcer, "二元");
    ASSERT_TRUE(reports.wait_for_ended(2)) << reports.events().join(", ").toStdString();
    EXPECT_EQ(seen_by_second_fetch, 1);
    EXPECT_EQ(reports.events(),
              QStringList({"playing 一元", "played 一元", "playing 二元", "played 二元"}));
}

TEST_F(AnnouncerTest, PlaybackThatNeverEndsIsGivenUp) {
    auto announcer = make_announcer();
    announcer->set_playback_limits(300ms, 3000ms);
    Reports reports(*announcer);
    // The first announcement is paused as it starts: the player never reports its end.
    QObject::connect(
        announcer.get(), &Announcer::playing, announcer.get(),
        [player = announcer->player()](const QString& text) {
            if (text == "一元") {
                player->pause();
            }
        },
        Qt::QueuedConnection);
    announce(*announcer, "一元");
    announce(*announcer, "二元");
    ASSERT_TRUE(reports.wait_for_ended(2)) << reports.events().join(", ").toStdString();
    EXPECT_EQ(reports.events(),
              QStringList({"playing 一元", "skipped 一元", "playing 二元", "played 二元"}));
    EXPECT_EQ(reports.reason("一元"), "playback did not end in time");
    EXPECT_EQ(announcement_files_in(folder.path()), std::set<std::string>());
}

TEST_F(AnnouncerTest, OldFilesGoAtTheStartAndItsOwnFilesAtTheEnd) {
    const std::string old_file = folder.write("baidu_yuyin_Old00001.mp3", "mp3");
    fs::last_write_time(old_file, fs::file_time_type::clock::now() - 1h);
    folder.write("baidu_yuyin_Fresh001.mp3", "mp3");
    auto announcer = make_announcer();
    Reports reports(*announcer);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !fs::exists(old_file); }, patience_ms));

    // Gone while the first of three plays: the files already fetched go with it.
    announce(*announcer, "一元");
    announce(*announcer, "二元");
    announce(*announcer, "三元");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return reports.events().contains("playing 一元") &&
                   announcement_files_in(folder.path()).size() == 4;
        },
        patience_ms))
        << reports.events().join(", ").toStdString();
    announcer.reset();
    EXPECT_EQ(announcement_files_in(folder.path()),
              std::set<std::string>{"baidu_yuyin_Fresh001.mp3"});
    EXPECT_EQ(reports.events(), QStringList({"playing 一元"}));
}

// Run with no sound server (PULSE_SERVER names none): nothing can be heard, yet every
// announcement ends, in order, and leaves no file behind.
using AnnouncerWithoutSound = AnnouncerTest;

TEST_F(AnnouncerWithoutSound, EveryAnnouncementEndsInOrder) {
    auto announcer = make_announcer();
    announcer->set_playback_limits(1000ms, 5000ms);
    Reports reports(*announcer);
    announce(*announcer, "一元");
    announce(*announcer, "二元");
    announce(*announcer, "三元");
    ASSERT_TRUE(reports.wait_for_ended(3)) << reports.events().join(", ").toStdString();
    QStringList ends;
    for (const QString& event : reports.events()) {
        if (!event.startsWith("playing ")) {
            ends << event.section(' ', 1);
        }
    }
    EXPECT_EQ(ends, QStringList({"一元", "二元", "三元"}))
        << reports.events().join(", ").toStdString();
    EXPECT_EQ(announcement_files_in(folder.path()), std::set<std::string>());
}

} // namespace
} // namespace qinghe
