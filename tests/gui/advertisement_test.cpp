// The text advertisements' colour cycle and the advertisements' links.

#include "gui_helpers.h"
#include "platform/feedback_window.h"
#include "platform/main_window.h"

#include <QCheckBox>
#include <QLabel>
#include <QTest>
#include <array>
#include <memory>

namespace qinghe::test {
namespace {

// The colours the cycle rotates through, plus white, which the labels take when flashing is
// switched off.
const QColor kRed(255, 0, 0);
const QColor kGreen(0, 255, 0);
const QColor kYellow(255, 255, 0);
const QColor kBlue(0, 0, 255);
const QColor kWhite(255, 255, 255);

// Looks up the three timers, text labels and picture labels by object names ending in 1 to 3;
// index i holds the control named i + 1.
struct Advertisements {
    explicit Advertisements(MainWindow& window) {
        for (int i = 0; i < 3; ++i) {
            const QByteArray n = QByteArray::number(i + 1);
            timers[i] = control<QTimer>(window, ("时钟" + n).constData());
            labels[i] = control<QLabel>(window, ("文字广告" + n).constData());
            pictures[i] = control<QLabel>(window, ("图片广告" + n).constData());
        }
    }

    // colours() and running() dereference every pointer without a check, so each test calls
    // complete() before using them.
    bool complete() const {
        for (int i = 0; i < 3; ++i) {
            if (timers[i] == nullptr || labels[i] == nullptr || pictures[i] == nullptr) {
                return false;
            }
        }
        return true;
    }

    // Reads each label's WindowText colour, the role the cycle changes.
    std::array<QColor, 3> colours() const {
        return {labels[0]->palette().color(QPalette::WindowText),
                labels[1]->palette().color(QPalette::WindowText),
                labels[2]->palette().color(QPalette::WindowText)};
    }

    /// The index of the one running timer, -1 when none runs, -2 when several do.
    int running() const {
        int found = -1;
        for (int i = 0; i < 3; ++i) {
            if (timers[i]->isActive()) {
                if (found != -1) {
                    // Returns as soon as a second active timer is seen, so -2 does not tell how
                    // many timers run.
                    return -2;
                }
                found = i;
            }
        }
        return found;
    }

    std::array<QTimer*, 3> timers{};
    std::array<QLabel*, 3> labels{};
    std::array<QLabel*, 3> pictures{};
};

class AdvertisementTest : public QObject {
    Q_OBJECT

private slots:
    // Before any timer fires: every label shows the caption in red, every picture has a pixmap,
    // and only the first timer runs, at 500 ms.
    void labels_start_red_with_the_caption_and_the_first_timer() {
        MainWindow window;
        Advertisements ads(window);
        QVERIFY(ads.complete());
        for (QLabel* label : ads.labels) {
            QCOMPARE(label->text(), QStringLiteral("文字广告位招租，有意点击联系客服！"));
            QCOMPARE(label->palette().color(QPalette::WindowText), kRed);
            QVERIFY(label->font().families().contains(QStringLiteral("微软雅黑")));
        }
        for (QLabel* picture : ads.pictures) {
            QVERIFY(!picture->pixmap().isNull()); // the placeholder
        }
        QCOMPARE(ads.running(), 0);
        QCOMPARE(ads.timers[0]->interval(), 500);
    }

    void colour_cycle_steps_through_the_three_timers_and_back() {
        MainWindow window;
        Advertisements ads(window);
        QVERIFY(ads.complete());
        struct Step {
            int fires;
            std::array<QColor, 3> colours;
            int next;
        };
        // Each step fires the timer that runs and checks the colours it leaves and the timer it
        // starts. For example, firing 时钟1 turns the labels blue, green, yellow and starts 时钟2;
        // firing 时钟3 starts 时钟1 again, so the fourth step repeats the first.
        const std::array<Step, 4> steps{{
            {0, {kBlue, kGreen, kYellow}, 1},
            {1, {kGreen, kYellow, kBlue}, 2},
            {2, {kYellow, kBlue, kGreen}, 0},
            {0, {kBlue, kGreen, kYellow}, 1},
        }};
        for (const Step& step : steps) {
            QCOMPARE(ads.running(), step.fires);
            // fires holds the index of the running timer, which the step fires.
            fire(*ads.timers[step.fires]);
            QCOMPARE(ads.colours(), step.colours);
            QCOMPARE(ads.running(), step.next);
            QCOMPARE(ads.timers[step.next]->interval(), 500);
        }
    }

    void colour_cycle_runs_on_its_own() {
        MainWindow window;
        Advertisements ads(window);
        QVERIFY(ads.complete());
        // The real timers, not fired by hand: the labels leave red within a few steps.
        QTRY_COMPARE_WITH_TIMEOUT(ads.colours()[0], kBlue, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(ads.colours()[0], kGreen, 5000);
        QCOMPARE(ads.colours()[1], kYellow);
        QVERIFY(ads.running() >= 0);
    }

    // After two steps the third timer runs; unticking 选择框2 must stop it, leave no timer running
    // and turn every label white.
    void unticking_flashing_whitens_the_labels_and_stops_the_timers() {
        ClickCounter clicks;
        MainWindow window;
        Advertisements ads(window);
        QVERIFY(ads.complete());
        auto* flashing = control<QCheckBox>(window, "选择框2");
        QVERIFY(flashing != nullptr);
        fire(*ads.timers[0]);
        fire(*ads.timers[1]); // in the middle of the cycle: 时钟3 runs
        QCOMPARE(ads.running(), 2);

        QTest::mouseClick(flashing, Qt::LeftButton);
        QVERIFY(!flashing->isChecked());
        // Each click on the box adds one to clicks.
        QCOMPARE(clicks.count(), 1);
        QCOMPARE(ads.colours(), (std::array<QColor, 3>{kWhite, kWhite, kWhite}));
        QCOMPARE(ads.running(), -1);

        QTest::mouseClick(flashing, Qt::LeftButton);
        QVERIFY(flashing->isChecked());
        QCOMPARE(clicks.count(), 2);
        QCOMPARE(ads.running(), 0); // starts again at the 时钟1 step
        fire(*ads.timers[0]);
        // Ticking it again restarts from the first step, so one firing gives the first step's
        // colours.
        QCOMPARE(ads.colours(), (std::array<QColor, 3>{kBlue, kGreen, kYellow}));
    }

    // Every one of the six controls gets an empty link, which opens nothing, and an https link,
    // which opens; the named rows try other links on single controls.
    void pressing_an_advertisement_opens_only_web_links_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("opens");
        const QStringList names{"文字广告1", "文字广告2", "文字广告3",
                                "图片广告1", "图片广告2", "图片广告3"};
        for (const QString& name : names) {
            const QByteArray row = name.toUtf8();
            // Row names are the control name plus a suffix, so each row name is distinct.
            QTest::newRow((row + " empty").constData()) << name << QString() << false;
            QTest::newRow((row + " https").constData())
                << name << QString("https://ads.example.com/" + name) << true;
        }
        QTest::newRow("http, upper case") << "文字广告2"
                                          << "HTTP://Shop.Example.com/a?b=1" << true;
        QTest::newRow("blanks around") << "图片广告3"
                                       << "  https://example.com/x  " << true;
        QTest::newRow("file") << "文字广告1"
                              << "file:///etc/passwd" << false;
        QTest::newRow("file with a host") << "图片广告2"
                                          << "file://fileserver/share/setup.exe" << false;
        QTest::newRow("javascript") << "图片广告1"
                                    << "javascript:alert(1)" << false;
        QTest::newRow("windows program") << "文字广告3"
                                         << "C:\\Windows\\system32\\calc.exe" << false;
        QTest::newRow("local program") << "图片广告2"
                                       << "/usr/bin/xterm" << false;
        QTest::newRow("ftp") << "文字广告2"
                             << "ftp://example.com/a" << false;
        QTest::newRow("no host") << "图片广告1"
                                 << "http://" << false;
        QTest::newRow("blank") << "文字广告1"
                               << "   " << false;
    }

    void pressing_an_advertisement_opens_only_web_links() {
        QFETCH(QString, control);
        QFETCH(QString, link);
        QFETCH(bool, opens);
        MainWindow window;
        std::vector<QUrl> opened;
        // The opener records URLs instead of opening them, so the test can count and compare them.
        window.set_url_opener([&opened](const QUrl& url) { opened.push_back(url); });
        // Every control gets a link of its own; only the pressed one's may be opened.
        QStringList text_links;
        QStringList picture_links;
        for (int i = 1; i <= 3; ++i) {
            const QString text_name = QStringLiteral("文字广告%1").arg(i);
            const QString picture_name = QStringLiteral("图片广告%1").arg(i);
            // Every control not being pressed gets a different link of its own, so opening the
            // wrong control's link would show up as a wrong URL.
            text_links << (text_name == control ? link : "https://other.example.com/" + text_name);
            picture_links << (picture_name == control
                                  ? link
                                  : "https://other.example.com/" + picture_name);
        }
        window.set_advertisement_links(text_links, picture_links);
        auto* pressed = window.findChild<QLabel*>(control);
        QVERIFY(pressed != nullptr);
        // A press, not a full click, is enough to act.
        QTest::mousePress(pressed, Qt::LeftButton);

        auto feedback_windows = window.findChildren<FeedbackWindow*>();
        if (opens) {
            QCOMPARE(opened.size(), std::size_t{1});
            // The link opened is the trimmed one, so the row with blanks around it opens without
            // the blanks.
            QCOMPARE(opened[0], QUrl(link.trimmed()));
            // After a link opens, the feedback window is either absent or hidden.
            QVERIFY(feedback_windows.isEmpty() || !feedback_windows[0]->isVisible());
        } else {
            QVERIFY(opened.empty());
            // Without a link to open, exactly one feedback window is shown, and it is not modal.
            QCOMPARE(feedback_windows.size(), 1);
            QVERIFY(feedback_windows[0]->isVisible());
            QVERIFY(!feedback_windows[0]->isModal());
        }
    }

    void feedback_window_is_shown_again_not_made_again() {
        MainWindow window;
        // Any URL opened here fails the test, since no link is set.
        window.set_url_opener([](const QUrl&) { QFAIL("nothing to open"); });
        auto* first = control<QLabel>(window, "文字广告1");
        auto* picture = control<QLabel>(window, "图片广告3");
        QTest::mousePress(first, Qt::LeftButton);
        FeedbackWindow* feedback = &window.feedback_window();
        feedback->close();
        QVERIFY(!feedback->isVisible());
        // Pressing a second control shows the same feedback window again rather than adding
        // another.
        QTest::mousePress(picture, Qt::LeftButton);
        QVERIFY(feedback->isVisible());
        QCOMPARE(window.findChildren<FeedbackWindow*>().size(), 1);
        // A right click opens nothing.
        feedback->close();
        // Only the left button acts, so the closed window stays hidden.
        QTest::mousePress(picture, Qt::RightButton);
        QVERIFY(!feedback->isVisible());
    }

    void captions_and_pictures_come_from_the_bulletin() {
        MainWindow window;
        Advertisements ads(window);
        QVERIFY(ads.complete());
        window.set_advertisement_caption(2, QStringLiteral("青禾收款音箱，欢迎咨询"));
        // Indexes start at 1: index 2 changes labels[1]; the empty caption for index 3 leaves
        // labels[2] as it was, and index 4 matches no label.
        window.set_advertisement_caption(3, QString()); // empty: the caption stays
        window.set_advertisement_caption(4, QStringLiteral("no such label"));
        QCOMPARE(ads.labels[1]->text(), QStringLiteral("青禾收款音箱，欢迎咨询"));
        QCOMPARE(ads.labels[2]->text(), QStringLiteral("文字广告位招租，有意点击联系客服！"));
        // Taken from picture 2 before any change, to compare the unchanged pictures against later.
        const QImage placeholder = ads.pictures[1]->pixmap().toImage();
        QVERIFY(window.set_advertisement_picture(1, encoded_image("JPG", 356, 140)));
        // The 356 by 140 picture is shown at 178 by 70, half of each side.
        QCOMPARE(ads.pictures[0]->pixmap().size(), QSize(178, 70));
        QVERIFY(ads.pictures[0]->pixmap().toImage() != placeholder);
        // A failed download (an error page, nothing) keeps the placeholder, not an empty box.
        QVERIFY(!window.set_advertisement_picture(2, QByteArray("not a picture")));
        QVERIFY(!window.set_advertisement_picture(3, QByteArray()));
        QCOMPARE(ads.pictures[1]->pixmap().toImage(), placeholder);
        QCOMPARE(ads.pictures[2]->pixmap().toImage(), placeholder);
        // ... and a picture already shown stays.
        QVERIFY(!window.set_advertisement_picture(1, QByteArray("<html>404</html>")));
        QCOMPARE(ads.pictures[0]->pixmap().size(), QSize(178, 70));
    }
};

} // namespace

// Returns the test object as a QObject, which is all Qt Test needs to run its private slots.
std::unique_ptr<QObject> make_advertisement_test() {
    return std::make_unique<AdvertisementTest>();
}

} // namespace qinghe::test

#include "advertisement_test.moc"
