// The desktop program in this process against the simulator: what the login driver's thread
// puts on the screen (through the UI thread), the greeting, the voice sample and the exit.

#include "platform/desktop_program.h"
#include "platform/feedback_window.h"
#include "platform/main_window.h"
#include "platform/qt_text.h"
#include "platform/update_window.h"
#include "shell/program_settings.h"
#include "support/mariadb_server.h"
#include "support/qr_decode.h"
#include "support/recording_server.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "util/codec.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

// Failures print QStrings as text.
void PrintTo(const QString& text, std::ostream* out) {
    *out << text.toStdString();
}

namespace qinghe::test {
namespace {

/// The picture `图片框1` shows, as PNG bytes; empty when it shows none.
std::string shown_picture(MainWindow& window) {
    auto* box = window.findChild<QLabel*>(QStringLiteral("图片框1"));
    if (box == nullptr || box->pixmap().isNull()) {
        return {};
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    box->pixmap().save(&buffer, "PNG");
    return png.toStdString();
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

/// Answers every message box the program shows with `answer`, from a timer (the boxes are
/// modal and wait in their own event loop), and keeps what they said.
class MessageAnswerer {
public:
    explicit MessageAnswerer(QMessageBox::StandardButton answer) {
        QObject::connect(&timer_, &QTimer::timeout, [this, answer] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible()) {
                return;
            }
            texts << box->text();
            titles << box->windowTitle();
            if (QAbstractButton* button = box->button(answer)) {
                button->click();
            }
        });
        timer_.start(20);
    }

    QStringList texts;
    QStringList titles;

private:
    QTimer timer_;
};

/// The update window on the screen, if any.
UpdateWindow* shown_update_window() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* update = qobject_cast<UpdateWindow*>(widget); update && update->isVisible()) {
            return update;
        }
    }
    return nullptr;
}

/// The picture a label shows, as an image (null when none).
QImage label_image(QWidget& window, const char* name) {
    auto* label = window.findChild<QLabel*>(QString::fromUtf8(name));
    return label == nullptr ? QImage() : label->pixmap().toImage();
}

/// The built-in picture of a label, as a window fresh from its form shows it.
template <typename Window> QImage built_in_picture(const char* name) {
    Window fresh;
    return label_image(fresh, name);
}

const QString kMaintenance =
    QStringLiteral("软件服务器正在维护中，请稍后再使用软件，带来不便敬请谅解！");
const QString kUpdate = QStringLiteral("有新的版本！是否马上更新？");
const QString kBuiltInCaption = QStringLiteral("文字广告位招租，有意点击联系客服！");

class DesktopProgramTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(shared_mariadb().started()) << shared_mariadb().error();
        ASSERT_TRUE(sim.started());
        settings.endpoints = sim.endpoint_settings();
        settings.data_folder = data.path();
    }
    std::unique_ptr<DesktopProgram> start() {
        auto program = std::make_unique<DesktopProgram>(settings, *log);
        program->start();
        return program;
    }
    /// A restart after a drop comes `delay_ms` later and finds no program to start, so it can
    /// never end the test's process.
    void restart_cannot_start(int delay_ms) {
        settings.restart.program_path = data.file("no such program");
        settings.restart.script_path = data.file("Restart.sh");
        settings.restart_delay_ms = delay_ms;
    }
    /// Waits for the QR code, has the phone confirm the login and waits for the welcome.
    [[nodiscard]] bool log_in(MainWindow& window) {
        return QTest::qWaitFor([&] { return !shown_picture(window).empty(); }, 15000) &&
               sim.confirm() &&
               QTest::qWaitFor(
                   [&] { return window.windowTitle().startsWith(QStringLiteral("欢迎")); }, 15000);
    }

    SimProcess sim{shared_mariadb().sim_options()};
    TempDir data;
    DesktopSettings settings;
    std::unique_ptr<EventLog> log = std::make_unique<EventLog>(data.file("qinghe.log"));
};

TEST(DesktopApplication, EndsOnlyThroughTheExitSequence) {
    // Closing the last visible window (the feedback window while the main one sits in the
    // tray) would otherwise end the program without a logout.
    EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());
    EXPECT_EQ(QApplication::style()->name(), QStringLiteral("fusion"));
}

TEST_F(DesktopProgramTest, ShowsTheLoginAsTheDriverReportsItAndLogsOutOnClose) {
    auto program = start();
    MainWindow& window = program->window();
    EXPECT_TRUE(window.isVisible());

    // The code on the screen leads to the login address of the code the simulator issued.
    std::string login_address;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            login_address = decode_qr_png(shown_picture(window));
            return !login_address.empty();
        },
        15000));
    const std::string uuid = sim.state()["uuid"].get<std::string>();
    EXPECT_EQ(login_address, "https://login.weixin.qq.com/l/" + uuid);

    // The greeting follows the code.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !program->last_spoken().isEmpty(); }, 5000));
    EXPECT_EQ(program->last_spoken(),
              QStringLiteral("欢迎使用青禾微信收款监控系统，请扫描登录微信"));
    EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("公共"))->text(),
              QStringLiteral("欢迎使用青禾微信收款监控系统，请扫描登录微信"));

    // An expired code is replaced on the screen by a fresh one.
    ASSERT_TRUE(sim.expire());
    std::string fresh_address;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            fresh_address = decode_qr_png(shown_picture(window));
            return !fresh_address.empty() && fresh_address != login_address;
        },
        15000));
    const std::string fresh_uuid = sim.state()["uuid"].get<std::string>();
    EXPECT_NE(fresh_uuid, uuid);
    EXPECT_EQ(fresh_address, "https://login.weixin.qq.com/l/" + fresh_uuid);

    // A scan puts the avatar in the code's place and asks for the confirmation.
    ASSERT_TRUE(sim.scan());
    // The title and the avatar arrive as two calls, one after the other.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const std::string shown = shown_picture(window);
            return window.windowTitle() == QStringLiteral("请点击确认按钮") && !shown.empty() &&
                   decode_qr_png(shown).empty();
        },
        15000));

    ASSERT_TRUE(sim.confirm());
    const QString welcome = QStringLiteral("欢迎青禾小店使用青禾微信收款监控系统");
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.windowTitle() == welcome; }, 15000));
    EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("公共"))->text(), welcome);
    EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("用户名称"))->text(),
              QStringLiteral("青禾小店"));
    EXPECT_TRUE(window.findChild<QLabel*>(QStringLiteral("连接状态"))
                    ->text()
                    .endsWith(QStringLiteral("已连接，正在等待收款")));

    // "关闭" in the tray menu: the session is logged out and the program asks to end with 0.
    QSignalSpy finished(program.get(), &DesktopProgram::finished);
    auto* close = window.findChild<QAction*>(QStringLiteral("关闭"));
    ASSERT_NE(close, nullptr);
    close->trigger();
    EXPECT_TRUE(finished.count() == 1 || finished.wait(10000));
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), 0);
    EXPECT_TRUE(program->exiting());
    EXPECT_EQ(sim.count_requests("webwxlogout"), 1);
}

TEST_F(DesktopProgramTest, AfterARestartGreetsWithTheRestartNoticeAndClearsTheFlag) {
    std::ofstream(data.file("sz.ini")) << to_gbk(QStringLiteral("[设置]\r\n重启=1\r\n"));
    auto program = start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !program->last_spoken().isEmpty(); }, 15000));
    EXPECT_EQ(program->last_spoken(), QStringLiteral("系统重启成功，请扫描登录微信"));
    EXPECT_EQ(program->window().findChild<QLabel*>(QStringLiteral("公共"))->text(),
              QStringLiteral("欢迎使用青禾微信收款监控系统，请扫描登录微信"));
    EXPECT_EQ(read_file(data.file("sz.ini")), to_gbk(QStringLiteral("[设置]\r\n重启=\r\n")));
}

TEST_F(DesktopProgramTest, AVoiceChosenByTheUserSpeaksTheSampleInThatVoice) {
    auto program = start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !program->last_spoken().isEmpty(); }, 15000));
    QSignalSpy spoken(program.get(), &DesktopProgram::spoken);
    auto* voices = program->window().findChild<QComboBox*>(QStringLiteral("发言人设置"));
    ASSERT_NE(voices, nullptr);
    // As the user picks it: the list's own signal for a choice made by hand.
    voices->setCurrentIndex(3);
    emit voices->activated(3);
    ASSERT_EQ(spoken.count(), 1);
    EXPECT_EQ(spoken.at(0).at(0).toString(), QStringLiteral("主人，下面由我为您服务！"));
    EXPECT_EQ(spoken.at(0).at(1).toInt(), 4);
}

TEST_F(DesktopProgramTest, TheVoiceStatusSaysWhichVoiceIsHeard) {
    // The speech service refuses the key and no clips were learned yet: the greeting is said
    // by the computer's own voice.
    ASSERT_TRUE(sim.set({{"tts_error", 502}}));
    auto program = start();
    auto* status = program->window().findChild<QLabel*>(QStringLiteral("语音状态"));
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return status->text() == QStringLiteral("语音：本机"); }, 20000))
        << status->text().toStdString();
    // The service answers again: the next sentence is its own.
    ASSERT_TRUE(sim.set({{"tts_error", 0}}));
    auto* voices = program->window().findChild<QComboBox*>(QStringLiteral("发言人设置"));
    voices->setCurrentIndex(3);
    emit voices->activated(3);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return status->text() == QStringLiteral("语音：云端"); }, 20000))
        << status->text().toStdString();
    const std::string log_text = read_file(data.file("qinghe.log"));
    EXPECT_NE(log_text.find("voice: cloud -> local (err_no 502"), std::string::npos) << log_text;
    EXPECT_NE(log_text.find("voice: local -> cloud"), std::string::npos) << log_text;
}

TEST_F(DesktopProgramTest, ADroppedSessionShowsInTheTitleAndTheStatus) {
    auto program = start();
    MainWindow& window = program->window();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !shown_picture(window).empty(); }, 15000));
    ASSERT_TRUE(sim.scan());
    ASSERT_TRUE(sim.confirm());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window.windowTitle().startsWith(QStringLiteral("欢迎")); }, 15000));
    ASSERT_TRUE(sim.drop());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window.windowTitle().startsWith(QStringLiteral("已掉线！！！！！")); },
        15000));
    EXPECT_TRUE(window.findChild<QLabel*>(QStringLiteral("连接状态"))
                    ->text()
                    .endsWith(QStringLiteral("已掉线，收不到收款通知")));
    EXPECT_FALSE(program->exiting());
}

TEST_F(DesktopProgramTest, ARestartThatCannotStartLeavesTheProgramRunningAndSaysSo) {
    // No program file to start: the restart must not end this process.
    restart_cannot_start(100);
    auto program = start();
    MainWindow& window = program->window();
    ASSERT_TRUE(log_in(window));
    ASSERT_TRUE(sim.drop());
    auto* status = window.findChild<QLabel*>(QStringLiteral("连接状态"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return status->text().endsWith(
                QStringLiteral("已掉线，自动重启失败，请重新启动本程序"));
        },
        15000))
        << status->text().toStdString();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(std::ifstream(data.file("Restart.sh")).good());
    EXPECT_NE(read_file(data.file("qinghe.log")).find("restart failed: "), std::string::npos);
}

TEST_F(DesktopProgramTest, ShowsTodaysBillsAndEachNewPaymentOnceWithItsRow) {
    // Today's bill log as an earlier run left it: shown in the bill list at the login.
    const QString earlier =
        QStringLiteral("0  时间2018-5-23 14:00:00  金额1.00  交易单号1527055200\r\n");
    // The log's name is UTF-8 on the disk.
    std::ofstream(data.file("青禾小店" + gbk_to_utf8(today_date_text()) + "账单详情.txt"),
                  std::ios::binary)
        << to_gbk(earlier);
    // The first check after the login waits until the notices are queued: they come in one
    // sync, the same notice twice among them.
    ASSERT_TRUE(
        sim.fault({{"role", "primary_push_host"}, {"black_hole", true}, {"path", "synccheck"}}));
    auto program = start();
    MainWindow& window = program->window();
    ASSERT_TRUE(log_in(window));
    auto* details = window.findChild<QPlainTextEdit*>(QStringLiteral("编辑框1"));
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(details->toPlainText(),
              QStringLiteral("0  时间2018-5-23 14:00:00  金额1.00  交易单号1527055200\n"));
    SimPayment payment;
    payment.timestamp = 1527055509;
    payment.summary = to_gbk(QStringLiteral("今日第2笔收款，共计￥13.50"));
    payment.twice = true;
    ASSERT_EQ(sim.pay(to_gbk(QStringLiteral("12.50")), payment).size(), 2u);
    ASSERT_TRUE(sim.clear_faults());

    EXPECT_TRUE(QTest::qWaitFor([&] { return window.row_count() == 1; }, 15000));
    QTest::qWait(300); // a second row would follow at once
    ASSERT_EQ(window.row_count(), 1);
    auto* rows = window.findChild<QTableWidget*>(QStringLiteral("超级列表框1"));
    ASSERT_NE(rows, nullptr);
    QStringList cells;
    for (int column = 0; column < rows->columnCount(); ++column) {
        cells << rows->item(0, column)->text();
    }
    // Numbered after the earlier bill; the time on the 24-hour clock or the locale's own.
    ASSERT_EQ(cells.size(), 5);
    EXPECT_EQ(cells[0], QStringLiteral("1"));
    EXPECT_EQ(cells[1], QStringLiteral("12.50"));
    EXPECT_TRUE(cells[2].startsWith(QStringLiteral("2018-5-23 "))) << cells[2].toStdString();
    EXPECT_EQ(cells[3], QStringLiteral("今日第2笔收款，共计￥13.50"));
    EXPECT_EQ(cells[4], QStringLiteral("1527055509"));
    EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("汇总1"))->text(),
              QStringLiteral("今日第2笔收款，共计￥13.50"));
    EXPECT_EQ(details->toPlainText(),
              QStringLiteral("0  时间2018-5-23 14:00:00  金额1.00  交易单号1527055200\n"
                             "序号：1  时间：%1  金额：12.50  交易单号：1527055509\n")
                  .arg(cells[2]));
    EXPECT_EQ(program->payment_counter(), 2);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return program->last_spoken() ==
                   QStringLiteral("微信收款到账、一十二点五，欢迎再次光临！");
        },
        5000));
}

TEST_F(DesktopProgramTest, AnEmptyBulletinSaysTheServerIsUnderMaintenanceAndEnds) {
    ASSERT_TRUE(sim.set_bulletin_empty());
    MariadbServer& mariadb = shared_mariadb();
    ASSERT_TRUE(mariadb.set_counters("4", "120"));
    MessageAnswerer answerer(QMessageBox::Ok);
    auto program = start();
    QSignalSpy finished(program.get(), &DesktopProgram::finished);
    EXPECT_TRUE(finished.wait(15000));
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), 0);
    EXPECT_EQ(answerer.texts, QStringList{kMaintenance});
    EXPECT_EQ(answerer.titles, QStringList{QStringLiteral("信息：")});
    EXPECT_FALSE(program->window().isVisible());
    EXPECT_FALSE(program->window().tray_icon_placed());
    EXPECT_TRUE(program->last_spoken().isEmpty());
    EXPECT_EQ(sim.count_requests("jslogin"), 0); // no QR code was asked for
    // A program that never ran is not counted as a user.
    EXPECT_EQ(mariadb.counters(), std::make_pair(std::string("4"), std::string("120")));
    EXPECT_NE(read_file(data.file("qinghe.log")).find("maintenance: the program ends"),
              std::string::npos);
}

TEST_F(DesktopProgramTest, ABulletinThatCannotBeReadIsMaintenanceToo) {
    ASSERT_TRUE(sim.fault({{"role", "bulletin_host"}, {"status", 404}}));
    MessageAnswerer answerer(QMessageBox::Ok);
    auto program = start();
    QSignalSpy finished(program.get(), &DesktopProgram::finished);
    EXPECT_TRUE(finished.wait(15000));
    EXPECT_EQ(answerer.texts, QStringList{kMaintenance});
    EXPECT_NE(read_file(data.file("qinghe.log")).find("bulletin: none (status 404)"),
              std::string::npos);
}

TEST_F(DesktopProgramTest, AnExitWhileTheBulletinIsReadEndsWithoutALogin) {
    // The bulletin comes late: the exit is asked for while it is on its way.
    ASSERT_TRUE(sim.set({{"delay_ms", 800}}));
    auto program = start();
    QSignalSpy finished(program.get(), &DesktopProgram::finished);
    QTest::qWait(300); // the bulletin is being read: the window waits for nothing
    EXPECT_TRUE(program->window().isVisible());
    program->exit_program();
    EXPECT_EQ(finished.count(), 1);
    // Whenever the bulletin would have come, the start does not go on.
    QTest::qWait(1500);
    EXPECT_TRUE(program->window()
                    .findChild<QLabel*>(QStringLiteral("连接状态"))
                    ->text()
                    .endsWith(QStringLiteral("正在读取服务器公告")));
    EXPECT_EQ(sim.count_requests("jslogin"), 0);
    EXPECT_EQ(finished.count(), 1);
}

TEST_F(DesktopProgramTest, AnAcceptedUpdateShowsTheDownloadsAndEndsWhenTheirWindowCloses) {
    ASSERT_TRUE(sim.set_bulletin(
        to_gbk(QStringLiteral("WXJKBB=\"2.1\"\r\nWXJK1=\"http://dl.example.com/qinghe-2.1.zip\"\r\n"
                              "WXJK2=\"file:///C:/Windows/system32/calc.exe\"\r\n"))));
    MessageAnswerer answerer(QMessageBox::Ok);
    auto program = start();
    QSignalSpy finished(program.get(), &DesktopProgram::finished);
    UpdateWindow* update = nullptr;
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return (update = shown_update_window()) != nullptr; }, 15000));
    ASSERT_NE(update, nullptr);
    EXPECT_EQ(answerer.texts, QStringList{kUpdate});
    EXPECT_FALSE(program->window().isVisible());
    std::vector<QUrl> opened;
    update->set_url_opener([&opened](const QUrl& url) { opened.push_back(url); });
    auto* first = update->findChild<QPushButton*>(QStringLiteral("图形按钮1"));
    auto* second = update->findChild<QPushButton*>(QStringLiteral("图形按钮2"));
    ASSERT_TRUE(first != nullptr && second != nullptr);
    QTest::mouseClick(first, Qt::LeftButton);
    QTest::mouseClick(second, Qt::LeftButton); // not a web link: disabled
    EXPECT_EQ(opened, (std::vector<QUrl>{QUrl("http://dl.example.com/qinghe-2.1.zip")}));
    EXPECT_FALSE(second->isEnabled());
    // The program lives on while the window is open, and the login never starts.
    QTest::qWait(300);
    EXPECT_EQ(finished.count(), 0);
    EXPECT_EQ(sim.count_requests("jslogin"), 0);

    QPointer<UpdateWindow> closing = update;
    QTest::mouseClick(update->findChild<QPushButton*>(QStringLiteral("图形按钮15")),
                      Qt::LeftButton);
    // The closed window deletes itself once control is back in an event loop; outside one
    // (as here) that is done by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closing.isNull());
    EXPECT_TRUE(finished.count() == 1 || finished.wait(5000));
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(shown_update_window(), nullptr);
}

TEST_F(DesktopProgramTest, ADeclinedUpdateGoesOnWithTheStart) {
    ASSERT_TRUE(sim.set_bulletin("WXJKBB=\"2.00\"\r\n"));
    MessageAnswerer answerer(QMessageBox::Cancel);
    auto program = start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !shown_picture(program->window()).empty(); }, 15000));
    EXPECT_EQ(answerer.texts, QStringList{kUpdate});
    EXPECT_TRUE(program->window().isVisible());
    EXPECT_EQ(shown_update_window(), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !program->last_spoken().isEmpty(); }, 5000));
}

TEST_F(DesktopProgramTest, TheCurrentVersionShowsTheBulletinsAdvertisementsWithoutAQuestion) {
    // The simulator's own bulletin: version 2.0, captions, links and pictures of its own.
    MessageAnswerer answerer(QMessageBox::Ok);
    auto program = start();
    MainWindow& window = program->window();
    const QImage placeholder = built_in_picture<MainWindow>("图片广告1");
    ASSERT_FALSE(placeholder.isNull());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return label_image(window, "图片广告1") != placeholder &&
                   label_image(window, "图片广告2") != placeholder &&
                   label_image(window, "图片广告3") != placeholder;
        },
        15000));
    EXPECT_TRUE(answerer.texts.isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !shown_picture(window).empty(); }, 15000));
    EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("文字广告1"))->text(),
              QStringLiteral("青禾收款音箱，到账即播报"));
    EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("文字广告3"))->text(), kBuiltInCaption);

    std::vector<QUrl> opened;
    window.set_url_opener([&opened](const QUrl& url) { opened.push_back(url); });
    QTest::mousePress(window.findChild<QLabel*>(QStringLiteral("图片广告2")), Qt::LeftButton);
    EXPECT_EQ(opened, (std::vector<QUrl>{QUrl("http://www.qinghesoft.cn/ledger.html")}));
    // No link for the third: the support window, with the account and its picture.
    QTest::mousePress(window.findChild<QLabel*>(QStringLiteral("文字广告3")), Qt::LeftButton);
    EXPECT_EQ(opened.size(), 1u);
    FeedbackWindow& feedback = window.feedback_window();
    EXPECT_TRUE(feedback.isVisible());
    EXPECT_EQ(feedback.findChild<QLabel*>(QStringLiteral("透明标签2"))->text(),
              QStringLiteral("官方唯一微信号：qinghe_kf"));
    const QImage official = built_in_picture<FeedbackWindow>("图片框1");
    ASSERT_FALSE(official.isNull());
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return label_image(feedback, "图片框1") != official; }, 10000));
    EXPECT_EQ(sim.count_requests("/weixin.jpg"), 1);
}

TEST_F(DesktopProgramTest, PicturesThatCannotBeShownKeepThePlaceholderAndOnlyWebLinksOpen) {
    // The pictures: an error page served as a picture, one far above the size limit, and an
    // address that is no web address.
    test::RecordingServer pictures([](const test::RecordedRequest& request) {
        if (request.target == "/big.jpg") {
            return test::huge_reply("HTTP/1.1 200 OK", {"Content-Type: image/jpeg"},
                                    3 * 1024 * 1024);
        }
        return test::make_reply("HTTP/1.1 200 OK", {"Content-Type: image/jpeg"},
                                "<html>not a picture</html>");
    });
    const std::string file = "WXJKBB=\"2.0\"\r\nWXJKWZGG1=\"\"\r\n"
                             "WXJKTPGG1=\"" +
                             pictures.url("/page.jpg") +
                             "\"\r\n"
                             "WXJKTPGG2=\"" +
                             pictures.url("/big.jpg") +
                             "\"\r\n"
                             "WXJKTPGG3=\"ftp://" +
                             pictures.host() +
                             "/ad3.jpg\"\r\n"
                             "WXJKTPGGLJ1=\"file:///etc/passwd\"\r\n"
                             "WXJKWZGGLJ2=\"javascript:alert(1)\"\r\n"
                             "WXJKTPGGLJ3=\"https://shop.example.com/\"\r\n";
    ASSERT_TRUE(sim.set_bulletin(file));
    MessageAnswerer answerer(QMessageBox::Ok);
    auto program = start();
    MainWindow& window = program->window();
    const std::string log_file = data.file("qinghe.log");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const std::string log = read_file(log_file);
            return log.find("advertisement picture 1 not shown (not a picture)") !=
                       std::string::npos &&
                   log.find("advertisement picture 2 not shown (reply body larger than") !=
                       std::string::npos &&
                   log.find("advertisement picture 3 not shown (not an http:") != std::string::npos;
        },
        15000))
        << read_file(log_file);
    const QImage placeholder = built_in_picture<MainWindow>("图片广告1");
    EXPECT_EQ(label_image(window, "图片广告1"), placeholder);
    EXPECT_EQ(label_image(window, "图片广告2"), placeholder);
    EXPECT_EQ(label_image(window, "图片广告3"), placeholder);
    EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("文字广告1"))->text(), kBuiltInCaption);
    EXPECT_EQ(pictures.requests().size(), 2u); // the ftp: address was never asked for

    std::vector<QUrl> opened;
    window.set_url_opener([&opened](const QUrl& url) { opened.push_back(url); });
    for (const char* name : {"图片广告1", "文字广告2"}) {
        window.feedback_window().hide();
        QTest::mousePress(window.findChild<QLabel*>(QString::fromUtf8(name)), Qt::LeftButton);
        EXPECT_TRUE(window.feedback_window().isVisible()) << name;
    }
    EXPECT_TRUE(opened.empty());
    QTest::mousePress(window.findChild<QLabel*>(QStringLiteral("图片广告3")), Qt::LeftButton);
    EXPECT_EQ(opened, (std::vector<QUrl>{QUrl("https://shop.example.com/")}));
}

/// Asks the program to exit and waits for the end of its exit sequence: its exit code, or
/// nothing when it did not end (once) in time.
std::optional<int> exit_and_wait(DesktopProgram& program, int wait_ms = 15000) {
    QSignalSpy finished(&program, &DesktopProgram::finished);
    program.exit_program();
    if ((finished.count() == 0 && !finished.wait(wait_ms)) || finished.count() != 1) {
        return std::nullopt;
    }
    return finished.at(0).at(0).toInt();
}

QLabel& version_label(DesktopProgram& program) {
    return *program.window().findChild<QLabel*>(QStringLiteral("版本号的"));
}

TEST_F(DesktopProgramTest, CountsTheStartWhenTheWindowIsFirstActivatedAndTheExitOnClose) {
    MariadbServer& mariadb = shared_mariadb();
    ASSERT_TRUE(mariadb.set_counters("4", "120"));
    auto program = start();
    QSignalSpy counted(program.get(), &DesktopProgram::usage_counted);
    // The window is shown, and the platform activates it.
    EXPECT_TRUE(counted.count() == 1 || counted.wait(15000));
    ASSERT_EQ(counted.count(), 1);
    EXPECT_TRUE(counted.at(0).at(0).toBool());
    EXPECT_EQ(version_label(*program).text(),
              QStringLiteral("版本号：2.0‖当前在线人数：5人‖总使用次数：121人"));
    EXPECT_EQ(mariadb.counters(), std::make_pair(std::string("5"), std::string("121")));

    EXPECT_EQ(exit_and_wait(*program), std::optional<int>(0));
    EXPECT_EQ(mariadb.counters(), std::make_pair(std::string("4"), std::string("121")));
    const std::string log_text = read_file(data.file("qinghe.log"));
    EXPECT_NE(log_text.find("statistics: start counted, 5 online, 121 in all"), std::string::npos)
        << log_text;
    EXPECT_NE(log_text.find("statistics: exit counted, 4 online"), std::string::npos) << log_text;
    EXPECT_EQ(log_text.find("qmbt40826"), std::string::npos);
}

TEST_F(DesktopProgramTest, AnExitWhileTheStartIsBeingCountedWaitsForItAndCountsItOff) {
    MariadbServer& mariadb = shared_mariadb();
    ASSERT_TRUE(mariadb.set_counters("7", "8"));
    auto program = start();
    // At once, before the count can have come back.
    QObject::connect(program.get(), &DesktopProgram::counting_started, program.get(),
                     &DesktopProgram::exit_program);
    QSignalSpy finished(program.get(), &DesktopProgram::finished);
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(&program->window(), &activate);
    EXPECT_TRUE(finished.count() == 1 || finished.wait(15000));
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), 0);
    EXPECT_EQ(mariadb.counters(), std::make_pair(std::string("7"), std::string("9")));
}

TEST_F(DesktopProgramTest, AnExitDuringTheDropNoticeIsNotCountedTwice) {
    MariadbServer& mariadb = shared_mariadb();
    ASSERT_TRUE(mariadb.set_counters("4", "120"));
    // The restart would come long after this test; it could not start anyway.
    restart_cannot_start(60000);
    auto program = start();
    MainWindow& window = program->window();
    ASSERT_TRUE(log_in(window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return program->start_counted(); }, 15000));
    ASSERT_EQ(mariadb.counters(), std::make_pair(std::string("5"), std::string("121")));

    ASSERT_TRUE(sim.drop());
    // The copy about to restart takes itself off while the drop notice is heard.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return read_file(data.file("qinghe.log"))
                       .find("statistics: counted off for the restart, 4 online") !=
                   std::string::npos;
        },
        15000))
        << read_file(data.file("qinghe.log"));
    EXPECT_EQ(exit_and_wait(*program), std::optional<int>(0));
    EXPECT_EQ(mariadb.counters(), std::make_pair(std::string("4"), std::string("121")));
}

TEST_F(DesktopProgramTest, AnExitWhoseCountCannotBeMadeStillEnds) {
    // A server of this test's own, which goes away while the program runs.
    auto mariadb = std::make_unique<MariadbServer>();
    ASSERT_TRUE(mariadb->started()) << mariadb->error();
    settings.endpoints.stats_host = mariadb->host();
    auto program = start();
    QSignalSpy counted(program.get(), &DesktopProgram::usage_counted);
    EXPECT_TRUE(counted.count() == 1 || counted.wait(15000));
    ASSERT_TRUE(program->start_counted());
    mariadb.reset();

    EXPECT_EQ(exit_and_wait(*program, 20000), std::optional<int>(0));
    const std::string log_text = read_file(data.file("qinghe.log"));
    EXPECT_NE(log_text.find("statistics: the exit could not be counted: connect"),
              std::string::npos)
        << log_text;
    EXPECT_NE(log_text.find("\n", log_text.find("the exit could not be counted")),
              std::string::npos);
    EXPECT_NE(log_text.rfind("exit"), std::string::npos);
}

TEST_F(DesktopProgramTest, WithoutTheStatisticsServerSaysSoAndEnds) {
    // A port where nothing listens.
    settings.endpoints.stats_host = "127.0.0.1:1";
    // Every reply comes late, so the pictures are still on their way when the program ends.
    ASSERT_TRUE(sim.set({{"delay_ms", 600}}));
    QString shown_text;
    QString shown_caption;
    // The message box is answered as the user would, by pressing OK.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown_text = box->text();
            shown_caption = box->windowTitle();
            box->button(QMessageBox::Ok)->click();
        }
    });
    answer.start(20);
    auto program = start();
    QSignalSpy finished(program.get(), &DesktopProgram::finished);
    EXPECT_TRUE(finished.count() == 1 || finished.wait(20000));
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), 1);
    EXPECT_EQ(shown_text, QStringLiteral("连接服务器失败！"));
    EXPECT_EQ(shown_caption, QStringLiteral("信息："));
    EXPECT_FALSE(program->window().isVisible());
    EXPECT_TRUE(program->exiting());
    EXPECT_FALSE(program->start_counted());
    const std::string log_text = read_file(data.file("qinghe.log"));
    EXPECT_NE(log_text.find("statistics: the server cannot be reached: connect"), std::string::npos)
        << log_text;
    // The downloads were abandoned: no picture comes to a program that has ended.
    QTest::qWait(3000);
    const std::string later = read_file(data.file("qinghe.log"));
    EXPECT_EQ(later.find("picture"), std::string::npos) << later;
}

TEST_F(DesktopProgramTest, MirrorsTheAnnounceBoxForTheWorkers) {
    auto program = start();
    auto* box = program->window().findChild<QCheckBox*>(QStringLiteral("选择框1"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(program->announce_payments());
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_FALSE(box->isChecked());
    EXPECT_FALSE(program->announce_payments());
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_TRUE(program->announce_payments());
}

} // namespace
} // namespace qinghe::test
