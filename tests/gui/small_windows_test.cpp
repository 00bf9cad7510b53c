// FeedbackWindow, UpdateWindow, the message box, which links count as web links, and the
// click sound itself.

#include "gui_helpers.h"
#include "platform/feedback_window.h"
#include "platform/message_box.h"
#include "platform/update_window.h"
#include "platform/web_link.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <memory>

namespace qinghe::test {
namespace {

// Presses `button` of the message box that is about to open, and notes what it showed.
struct MessageBoxAnswer {
    QMessageBox::StandardButton button;
    QString title;
    QString text;
    QList<QMessageBox::StandardButton> buttons;
    Qt::WindowModality modality = Qt::NonModal;
    bool seen = false;

    // Call this before the code that opens the box, since that code blocks. The zero-delay timer
    // only fires once an event loop runs, which is the box's own loop, so press() starts after the
    // box has begun to open.
    void press_when_shown() {
        QTimer::singleShot(0, [this] { press(); });
    }

    // This polls every 10 ms until a QMessageBox is the active modal widget. It records the box
    // before clicking, because the click closes it. The lambdas capture `this`, so the answer must
    // outlive the box.
    void press() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            QTimer::singleShot(10, [this] { press(); });
            return;
        }
        seen = true;
        title = box->windowTitle();
        text = box->text();
        modality = box->windowModality();
        // standardButton maps each button back to its enum value, so `buttons` holds one entry per
        // button the box shows.
        for (QAbstractButton* each : box->buttons()) {
            buttons << box->standardButton(each);
        }
        // QMessageBox::button returns null for a button the box lacks, so `button` must be one of
        // the box's buttons.
        box->button(button)->click();
    }
};

class SmallWindowTest : public QObject {
    Q_OBJECT

private slots:
    // Each row gives the link as typed and the text web_url must produce. An empty expected text
    // marks a refused link. Scheme and host come back lower-cased and surrounding blanks are
    // dropped. Only http or https with a host passes: file, smb, custom schemes, javascript, data,
    // paths, relative links, a missing host, mailto and inner spaces are all refused.
    void web_url_accepts_only_http_and_https_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("url");
        QTest::newRow("https") << "https://example.com/a?b=c"
                               << "https://example.com/a?b=c";
        QTest::newRow("http with port") << "http://127.0.0.1:8080/x"
                                        << "http://127.0.0.1:8080/x";
        QTest::newRow("upper-case scheme") << "HTTPS://EXAMPLE.com"
                                           << "https://example.com";
        QTest::newRow("blanks around") << "\t http://example.com \n"
                                       << "http://example.com";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("file") << "file:///C:/Windows/notepad.exe"
                              << "";
        QTest::newRow("file with a host") << "file://fileserver/share/setup.exe"
                                          << "";
        QTest::newRow("smb") << "smb://fileserver/share/setup.exe"
                             << "";
        QTest::newRow("custom scheme") << "weixin://dl/business"
                                       << "";
        QTest::newRow("javascript") << "javascript:alert(document.cookie)"
                                    << "";
        QTest::newRow("data") << "data:text/html,<b>x</b>"
                              << "";
        QTest::newRow("windows path") << "C:\\Program Files\\x.exe"
                                      << "";
        QTest::newRow("unc path") << "\\\\server\\share\\x.exe"
                                  << "";
        QTest::newRow("relative") << "example.com/page"
                                  << "";
        QTest::newRow("no host") << "https:///path"
                                 << "";
        QTest::newRow("mailto") << "mailto:a@example.com"
                                << "";
        QTest::newRow("spaces inside") << "http://exa mple.com"
                                       << "";
    }

    // QtTest runs this once per row of the `_data` function with the same name.
    void web_url_accepts_only_http_and_https() {
        QFETCH(QString, link);
        QFETCH(QString, url);
        QCOMPARE(web_url(link).toString(), url);
    }

    // The window has a fixed 375 by 610 size. A download that decodes as an image replaces the
    // picture, scaled to 200 by 200. Anything else makes set_official_picture return false and
    // leaves the current pixmap alone. The close button counts one click and hides the window.
    void feedback_window_shows_the_account_and_closes() {
        ClickCounter clicks;
        FeedbackWindow window;
        QCOMPARE(window.size(), QSize(375, 610));
        QCOMPARE(control<QLabel>(window, "标题")->text(), QStringLiteral("问题反馈界面"));
        auto* account = control<QLabel>(window, "透明标签2");
        auto* picture = control<QLabel>(window, "图片框1");
        QVERIFY(account != nullptr && picture != nullptr);
        QVERIFY(!picture->pixmap().isNull()); // the placeholder
        QVERIFY(window.findChild<QLabel*>(QStringLiteral("支持说明"))
                    ->text()
                    .startsWith(QStringLiteral("亲爱的：\n   您好，若有任何软件问题，")));
        window.set_official_account(QStringLiteral("qinghe_kefu"));
        QCOMPARE(account->text(), QStringLiteral("官方唯一微信号：qinghe_kefu"));
        // A download that is no picture keeps the placeholder rather than an empty box.
        const QImage placeholder = picture->pixmap().toImage();
        QVERIFY(!window.set_official_picture(QByteArray("<html>404</html>")));
        QVERIFY(!window.set_official_picture(QByteArray()));
        QCOMPARE(picture->pixmap().toImage(), placeholder);
        // Traced: a 400 by 400 JPG decodes and is shown at 200 by 200.
        QVERIFY(window.set_official_picture(encoded_image("JPG", 400, 400)));
        QCOMPARE(picture->pixmap().size(), QSize(200, 200));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(save_screenshot(window, QStringLiteral("feedback_window.png")));
        // A failed load after a good one keeps the good picture, not the placeholder.
        window.set_official_picture(QByteArray("<html>404</html>"));
        QCOMPARE(picture->pixmap().size(), QSize(200, 200)); // the picture shown stays
        QTest::mouseClick(control<QPushButton>(window, "图形按钮15"), Qt::LeftButton);
        QCOMPARE(clicks.count(), 1);
        QVERIFY(!window.isVisible());
    }

    // The URL opener is swapped for a recorder, so clicks are seen without starting a browser.
    // Each button opens its own link. A link web_url would refuse leaves its button disabled and
    // never reaches the opener.
    void update_window_opens_its_two_web_links() {
        ClickCounter clicks;
        UpdateWindow window;
        std::vector<QUrl> opened;
        window.set_url_opener([&opened](const QUrl& url) { opened.push_back(url); });
        QCOMPARE(window.size(), QSize(406, 252));
        QCOMPARE(control<QLabel>(window, "标题")->text(), QStringLiteral("更新界面"));
        QCOMPARE(control<QLabel>(window, "说明")->text(),
                 QStringLiteral("请手动下载！解压下即可使用！"));
        auto* first = control<QPushButton>(window, "图形按钮1");
        auto* second = control<QPushButton>(window, "图形按钮2");
        QVERIFY(first != nullptr && second != nullptr);
        // Before the links are known there is nothing to open.
        QVERIFY(!first->isEnabled() && !second->isEnabled());

        window.set_download_links(QStringLiteral("https://dl.example.com/qinghe-1.1.zip"),
                                  QStringLiteral("http://mirror.example.com/qinghe-1.1.zip"));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(save_screenshot(window, QStringLiteral("update_window.png")));
        QTest::mouseClick(second, Qt::LeftButton);
        QTest::mouseClick(first, Qt::LeftButton);
        QCOMPARE(clicks.count(), 2);
        // The second button was clicked first, so the mirror link comes first.
        QCOMPARE(opened, (std::vector<QUrl>{QUrl("http://mirror.example.com/qinghe-1.1.zip"),
                                            QUrl("https://dl.example.com/qinghe-1.1.zip")}));

        // A link that is not a web address is never handed on.
        window.set_download_links(QStringLiteral("file:///C:/Windows/System32/cmd.exe"),
                                  QStringLiteral("https://dl.example.com/b.zip"));
        // A file: link is refused, as in the web_url rows, so the first button turns off while the
        // second keeps its https link.
        QVERIFY(!first->isEnabled());
        QTest::mouseClick(first, Qt::LeftButton);
        QCOMPARE(opened.size(), std::size_t{2});

        // The count is 3: two link clicks plus this close.
        QTest::mouseClick(control<QPushButton>(window, "图形按钮15"), Qt::LeftButton);
        QCOMPARE(clicks.count(), 3);
        QVERIFY(!window.isVisible());
    }

    // The columns are the MessageButtons choice, the button to press, and how many buttons the box
    // must show. That is 1 for ok and 2 for ok_cancel.
    void message_box_is_captioned_and_returns_the_button_data() {
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("press");
        QTest::addColumn<int>("expected_buttons");
        QTest::newRow("ok") << int(MessageButtons::ok) << int(QMessageBox::Ok) << 1;
        QTest::newRow("ok+cancel, ok")
            << int(MessageButtons::ok_cancel) << int(QMessageBox::Ok) << 2;
        QTest::newRow("ok+cancel, cancel")
            << int(MessageButtons::ok_cancel) << int(QMessageBox::Cancel) << 2;
    }

    void message_box_is_captioned_and_returns_the_button() {
        QFETCH(int, buttons);
        QFETCH(int, press);
        QFETCH(int, expected_buttons);
        // Only the button is given; title, text and the buttons list start empty, and modality and
        // seen keep their defaults.
        MessageBoxAnswer answer{static_cast<QMessageBox::StandardButton>(press), {}, {}, {}};
        answer.press_when_shown();
        // show_message blocks until a button is pressed. It returns that button's
        // QMessageBox::StandardButton value as an int, and the box must be application modal even
        // with no parent.
        const int pressed = show_message(nullptr, QStringLiteral("连接服务器失败！"),
                                         static_cast<MessageButtons>(buttons));
        QVERIFY(answer.seen);
        QCOMPARE(pressed, press);
        QCOMPARE(answer.title, QStringLiteral("信息："));
        QCOMPARE(answer.text, QStringLiteral("连接服务器失败！"));
        QCOMPARE(answer.buttons.size(), expected_buttons);
        QCOMPARE(answer.modality, Qt::ApplicationModal);
    }

    void click_sound_plays_without_blocking() {
        // The real sound: with no audio device (as here) it must neither crash nor hang.
        QElapsedTimer clock;
        clock.start();
        // Two calls back to back, then a pause that lets events run, then a third call. Every call
        // must return rather than wait for a sound.
        play_click_sound();
        play_click_sound();
        QTest::qWait(100);
        play_click_sound();
        // Generous bound: only a hang fails it.
        QVERIFY(clock.elapsed() < 10000);
    }
};

} // namespace

// This hands a fresh test object to the caller, who owns it.
std::unique_ptr<QObject> make_small_window_test() {
    return std::make_unique<SmallWindowTest>();
}

} // namespace qinghe::test

#include "small_windows_test.moc"
