// MainWindow's form, its settings controls, the bill list and details, and its pictures.

#include "gui_helpers.h"
#include "platform/main_window.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFontDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTableWidget>
#include <QTest>
#include <memory>

namespace qinghe::test {
namespace {

// Each private slot is one QTest test function, and each *_data slot feeds the rows of the slot
// named like it without the suffix. Each function builds its own MainWindow on the stack, so no
// state carries from one test to the next.
class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void form_has_its_size_place_title_and_controls() {
        MainWindow window;
        // The form opens at a fixed 914 x 662 at (50, 50), frameless, so it draws its own title
        // bar, whose label 标题 is checked further down.
        QCOMPARE(window.size(), QSize(914, 662));
        QCOMPARE(window.pos(), QPoint(50, 50));
        QVERIFY(window.windowFlags().testFlag(Qt::FramelessWindowHint));
        QCOMPARE(window.windowTitle(), QStringLiteral("青禾微信收款监控V1.0"));
        QVERIFY(!window.windowIcon().isNull());
        // QVERIFY2 prints the missing control's object name, so a renamed or dropped label is
        // named in the failure.
        for (const char* name :
             {"图片框1", "公共", "版本号的", "用户名称", "汇总1", "连接状态", "文字广告1",
              "文字广告2", "文字广告3", "图片广告1", "图片广告2", "图片广告3"}) {
            QVERIFY2(control<QLabel>(window, name) != nullptr, name);
        }
        for (const char* name : {"图形按钮8", "颜色选择器1", "图形按钮15"}) {
            QVERIFY2(control<QPushButton>(window, name) != nullptr, name);
        }
        auto* details = control<QPlainTextEdit>(window, "编辑框1");
        QVERIFY(details != nullptr);
        QCOMPARE(details->parent()->objectName(), QStringLiteral("画板1"));
        QVERIFY(details->isReadOnly());
        auto* bills = control<QTableWidget>(window, "超级列表框1");
        QVERIFY(bills != nullptr);
        QStringList headers;
        for (int column = 0; column < bills->columnCount(); ++column) {
            headers << bills->horizontalHeaderItem(column)->text();
        }
        // Header texts are compared in column order, because find_row and append_row further down
        // address cells by these column numbers (1 is 金额, 4 is 对码).
        QCOMPARE(headers, (QStringList{"编号", "金额", "时间", "留言", "对码"}));
        // The title bar shows the window's title as it changes.
        window.setWindowTitle(QStringLiteral("已掉线！！！！！"));
        QCOMPARE(control<QLabel>(window, "标题")->text(), QStringLiteral("已掉线！！！！！"));
        // One too long for its place ends in an ellipsis instead of running under the welcome.
        const QString long_title = QStringLiteral("欢迎") + QString(40, QChar(0x5E97)) +
                                   QStringLiteral("使用青禾微信收款监控系统");
        window.setWindowTitle(long_title);
        const QString shown = control<QLabel>(window, "标题")->text();
        QVERIFY(shown.startsWith(QStringLiteral("欢迎")));
        QVERIFY(shown.endsWith(QChar(0x2026)));
        QVERIFY(control<QLabel>(window, "标题")->fontMetrics().horizontalAdvance(shown) <=
                control<QLabel>(window, "标题")->width());
    }

    void both_check_boxes_start_ticked_and_announce_follows_the_first() {
        // Declared before the window, so the counter replaces the click sound for the window's
        // whole life and is destroyed, resetting the player to empty, only after the window is
        // gone.
        ClickCounter clicks;
        MainWindow window;
        auto* announce = control<QCheckBox>(window, "选择框1");
        QVERIFY(announce != nullptr);
        QCOMPARE(announce->text(), QStringLiteral("收款语音提醒"));
        QCOMPARE(control<QCheckBox>(window, "选择框2")->text(), QStringLiteral("文字广告闪动"));
        QVERIFY(window.announce_checked());
        QVERIFY(control<QCheckBox>(window, "选择框2")->isChecked());
        // The spy records each announce_toggled argument, so the new checked state can be read
        // back as toggled.at(n).at(0).
        QSignalSpy toggled(&window, &MainWindow::announce_toggled);
        QTest::mouseClick(announce, Qt::LeftButton);
        QVERIFY(!window.announce_checked());
        QCOMPARE(toggled.count(), 1);
        QCOMPARE(toggled.at(0).at(0).toBool(), false);
        // Each mouse click on the box plays exactly one click sound, counted here instead of
        // heard: one after the first click, two after the second.
        QCOMPARE(clicks.count(), 1);
        QTest::mouseClick(announce, Qt::LeftButton);
        QVERIFY(window.announce_checked());
        QCOMPARE(toggled.at(1).at(0).toBool(), true);
        QCOMPARE(clicks.count(), 2);
    }

    // Rows give the combo index, the item text at that index and the number reported for it. From
    // index 2 on the number is one more than the index (2 gives 3, 4 gives 5), so the test cannot
    // pass by echoing the index.
    void voice_choice_gives_the_voice_number_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("item");
        QTest::addColumn<int>("voice_number");
        QTest::newRow("普通女声") << 0 << QStringLiteral("普通女声") << 0;
        QTest::newRow("普通男生") << 1 << QStringLiteral("普通男生") << 1;
        QTest::newRow("度逍遥") << 2 << QStringLiteral("度逍遥") << 3;
        QTest::newRow("可爱小甜") << 3 << QStringLiteral("可爱小甜") << 4;
        QTest::newRow("成熟小蜜") << 4 << QStringLiteral("成熟小蜜") << 5;
    }

    void voice_choice_gives_the_voice_number() {
        QFETCH(int, index);
        QFETCH(QString, item);
        QFETCH(int, voice_number);
        MainWindow window;
        auto* voices = control<QComboBox>(window, "发言人设置");
        QVERIFY(voices != nullptr);
        QCOMPARE(voices->itemText(index), item);
        // The user steps onto the item with the keyboard, coming from its neighbour.
        window.select_voice_index(index == 0 ? 1 : index - 1);
        QSignalSpy changed(&window, &MainWindow::voice_changed);
        // The key goes straight to the combo, standing for the user's own choice, which is what
        // emits voice_changed; the next slot shows that choices made in code do not.
        QTest::keyClick(voices, index == 0 ? Qt::Key_Up : Qt::Key_Down);
        QCOMPARE(voices->currentIndex(), index);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toInt(), voice_number);
        QCOMPARE(window.voice_number(), voice_number);
    }

    void selecting_a_voice_in_code_announces_nothing() {
        MainWindow window;
        QSignalSpy changed(&window, &MainWindow::voice_changed);
        window.select_voice_index(3);
        window.select_voice_index(0);
        // After -1 the combo has no current item and voice_number reads 0. The out-of-range 7 that
        // follows leaves it that way, so the checks below see -1 and 0.
        window.select_voice_index(-1);
        window.select_voice_index(7); // out of range: ignored
        QCOMPARE(changed.count(), 0);
        QCOMPARE(window.voice_number(), 0);
        QCOMPARE(control<QComboBox>(window, "发言人设置")->currentIndex(), -1);
    }

    void sliders_give_their_positions_as_text() {
        MainWindow window;
        auto* volume = control<QSlider>(window, "音量设置");
        auto* speed = control<QSlider>(window, "语速设置");
        auto* pitch = control<QSlider>(window, "音调设置");
        QVERIFY(volume != nullptr && speed != nullptr && pitch != nullptr);
        QCOMPARE(window.volume_text(), QStringLiteral("5"));
        QCOMPARE(window.speed_text(), QStringLiteral("5"));
        QCOMPARE(window.pitch_text(), QStringLiteral("5"));
        // Volume runs to 15 while speed and pitch run to 9. All three start at 5, as the text
        // checks above show.
        QCOMPARE(volume->maximum(), 15);
        QCOMPARE(speed->maximum(), 9);
        QCOMPARE(pitch->maximum(), 9);
        volume->setFocus();
        // End moves the slider to its maximum and Home to its minimum, which the texts below read
        // as 15 and 0. The pitch is set in code and its text still follows, giving 7.
        QTest::keyClick(volume, Qt::Key_End);
        QTest::keyClick(speed, Qt::Key_Home);
        pitch->setValue(7);
        QCOMPARE(window.volume_text(), QStringLiteral("15"));
        QCOMPARE(window.speed_text(), QStringLiteral("0"));
        QCOMPARE(window.pitch_text(), QStringLiteral("7"));
        // The label beside the volume slider shows the same text as volume_text().
        QCOMPARE(control<QLabel>(window, "音量设置值")->text(), QStringLiteral("15"));
    }

    void details_take_the_chosen_font_and_colour() {
        MainWindow window;
        auto* details = control<QPlainTextEdit>(window, "编辑框1");
        QFont chosen(QStringLiteral("WenQuanYi Micro Hei Mono"));
        chosen.setPointSize(17);
        window.apply_details_font(chosen);
        QCOMPARE(details->font().family(), QStringLiteral("WenQuanYi Micro Hei Mono"));
        QCOMPARE(details->font().pointSize(), 17);

        window.apply_details_colour(QColor(200, 30, 60));
        QCOMPARE(window.details_colour(), QColor(200, 30, 60));
        // The button's style sheet carries the colour in hex: 200, 30, 60 become c8, 1e, 3c.
        QVERIFY(control<QPushButton>(window, "颜色选择器1")->styleSheet().contains("#c81e3c"));
        // A cancelled colour dialog gives an invalid colour: nothing changes.
        window.apply_details_colour(QColor());
        QCOMPARE(window.details_colour(), QColor(200, 30, 60));

        // The colour shows in the drawn text, not only in the palette.
        window.set_details(QStringLiteral("██████████"));
        const QImage drawn = details->viewport()->grab().toImage();
        bool found = false;
        for (int y = 0; y < drawn.height() && !found; ++y) {
            for (int x = 0; x < drawn.width() && !found; ++x) {
                found = drawn.pixelColor(x, y) == QColor(200, 30, 60);
            }
        }
        QVERIFY(found);
    }

    void font_and_colour_buttons_open_their_dialogs() {
        ClickCounter clicks;
        MainWindow window;
        auto* details = control<QPlainTextEdit>(window, "编辑框1");
        const QFont before = details->font();
        // The dialogs are modal: answer each as it opens, once confirming, once cancelling.
        const auto answer = [](auto confirm) {
            QTimer::singleShot(0, [confirm] {
                QWidget* dialog = QApplication::activeModalWidget();
                QVERIFY(dialog != nullptr);
                confirm(dialog);
            });
        };
        answer([](QWidget* dialog) {
            auto* fonts = qobject_cast<QFontDialog*>(dialog);
            QVERIFY(fonts != nullptr);
            QFont chosen(QStringLiteral("WenQuanYi Micro Hei Mono"));
            chosen.setPointSize(20);
            fonts->setCurrentFont(chosen);
            fonts->accept();
        });
        // The font button plays a click sound, counted by the ClickCounter, and the accepted
        // dialog sets both size and family on the details box.
        QTest::mouseClick(control<QPushButton>(window, "图形按钮8"), Qt::LeftButton);
        QCOMPARE(clicks.count(), 1);
        QCOMPARE(details->font().pointSize(), 20);
        QCOMPARE(details->font().family(), QStringLiteral("WenQuanYi Micro Hei Mono"));

        // Rejecting the font dialog leaves the size at 20. The colour button's clicks are not
        // counted; only its colour is checked.
        answer([](QWidget* dialog) { qobject_cast<QDialog*>(dialog)->reject(); });
        QTest::mouseClick(control<QPushButton>(window, "图形按钮8"), Qt::LeftButton);
        QCOMPARE(clicks.count(), 2);
        QCOMPARE(details->font().pointSize(), 20);

        answer([](QWidget* dialog) {
            auto* colours = qobject_cast<QColorDialog*>(dialog);
            QVERIFY(colours != nullptr);
            colours->setCurrentColor(QColor(10, 120, 200));
            colours->accept();
        });
        QTest::mouseClick(control<QPushButton>(window, "颜色选择器1"), Qt::LeftButton);
        QCOMPARE(window.details_colour(), QColor(10, 120, 200));

        answer([](QWidget* dialog) { qobject_cast<QDialog*>(dialog)->reject(); });
        QTest::mouseClick(control<QPushButton>(window, "颜色选择器1"), Qt::LeftButton);
        QCOMPARE(window.details_colour(), QColor(10, 120, 200));
        // After all four dialogs the details box still carries the accepted font rather than its
        // first one.
        QVERIFY(details->font() != before);
    }

    void details_text_is_set_and_appended() {
        MainWindow window;
        window.set_details(QStringLiteral("第一行\n"));
        window.append_details(QStringLiteral("第二行"));
        // append_details adds text with no newline of its own: "第二行" follows the "\n" given to
        // set_details, and "，续" runs on in the same line.
        window.append_details(QStringLiteral("，续"));
        QCOMPARE(control<QPlainTextEdit>(window, "编辑框1")->toPlainText(),
                 QStringLiteral("第一行\n第二行，续"));
        // Setting an empty string clears the box, not just appends nothing.
        window.set_details(QString());
        QCOMPARE(control<QPlainTextEdit>(window, "编辑框1")->toPlainText(), QString());
    }

    void bill_rows_are_found_by_column_text() {
        MainWindow window;
        // An empty table finds nothing and gives -1, the same answer as a column that does not
        // exist.
        QCOMPARE(window.find_row(0, QStringLiteral("1")), -1);
        window.append_row({"1", "12.50", "2024年5月1日 10:00:00", "谢谢", "0001"});
        window.append_row({"2", "8.00", "2024年5月1日 10:05:00", "", "0002"});
        // A row with only three cells still counts as a row; its cells in columns 3 and 4 are
        // missing.
        window.append_row({"3", "12.50", "2024年5月1日 10:09:00"}); // short row
        QCOMPARE(window.row_count(), 3);
        QCOMPARE(window.find_row(1, QStringLiteral("12.50")), 0);
        QCOMPARE(window.find_row(4, QStringLiteral("0002")), 1);
        // Row 0's 留言 is "谢谢", so the first empty one in column 3 is row 1.
        QCOMPARE(window.find_row(3, QString()), 1); // the first empty 留言
        // Rows 0 and 1 hold 0001 and 0002 in column 4, so the short row 2, whose cell is missing,
        // is the first that reads empty.
        QCOMPARE(window.find_row(4, QString()), 2); // a missing cell reads empty
        // Matching is on exact text: "12.5" does not find "12.50". Column 5 is past the five
        // columns, and -1 is before them.
        QCOMPARE(window.find_row(1, QStringLiteral("12.5")), -1);
        QCOMPARE(window.find_row(5, QStringLiteral("1")), -1);
        QCOMPARE(window.find_row(-1, QStringLiteral("1")), -1);
        auto* bills = control<QTableWidget>(window, "超级列表框1");
        QCOMPARE(bills->item(2, 2)->text(), QStringLiteral("2024年5月1日 10:09:00"));
        // Cells are created without Qt::ItemIsEditable, so the user cannot edit the list.
        QVERIFY(!(bills->item(0, 1)->flags() & Qt::ItemIsEditable));
    }

    void picture_box_shows_decodable_images_scaled_data() {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<QSize>("shown");
        // 图片框1 is 292 x 268: pictures are scaled to fit it with their aspect ratio.
        QTest::newRow("png wide") << encoded_image("PNG", 600, 300) << QSize(292, 146);
        QTest::newRow("jpeg square") << encoded_image("JPG", 430, 430) << QSize(268, 268);
        QTest::newRow("bmp small") << encoded_image("BMP", 100, 50) << QSize(292, 146);
        QTest::newRow("gif") << gif_image() << QSize(292, 146);
        // An empty QSize marks the rows whose bytes cannot be decoded; the test then expects no
        // picture at all.
        QTest::newRow("garbage") << QByteArray("\x89PNG not really a picture") << QSize();
        QTest::newRow("empty") << QByteArray() << QSize();
    }

    void picture_box_shows_decodable_images_scaled() {
        QFETCH(QByteArray, image);
        QFETCH(QSize, shown);
        MainWindow window;
        auto* box = control<QLabel>(window, "图片框1");
        // A picture shown before must not survive bytes that cannot be shown.
        window.set_picture(encoded_image("PNG", 20, 20));
        QVERIFY(!box->pixmap().isNull());
        window.set_picture(image);
        if (shown.isEmpty()) {
            QVERIFY(box->pixmap().isNull());
        } else {
            QCOMPARE(box->pixmap().size(), shown);
        }
    }

    void connection_status_is_coloured_by_severity() {
        MainWindow window;
        auto* status = control<QLabel>(window, "连接状态");
        window.set_connection_status(QStringLiteral("已连接"), ConnectionSeverity::ok);
        QVERIFY(status->text().contains(QStringLiteral("已连接")));
        const QColor ok = status->palette().color(QPalette::WindowText);
        window.set_connection_status(QStringLiteral("等待扫码"), ConnectionSeverity::waiting);
        const QColor waiting = status->palette().color(QPalette::WindowText);
        // The problem text is kept whole; the check below looks for its retry part.
        window.set_connection_status(QStringLiteral("连接中断，5秒后重试"),
                                     ConnectionSeverity::problem);
        const QColor problem = status->palette().color(QPalette::WindowText);
        QVERIFY(status->text().contains(QStringLiteral("5秒后重试")));
        // The three severities must give three different text colours, with ok leaning green and
        // problem leaning red.
        QVERIFY(ok != waiting && waiting != problem && ok != problem);
        QVERIFY(ok.green() > ok.red());           // green-ish
        QVERIFY(problem.red() > problem.green()); // red-ish
    }

    void captions_are_set() {
        MainWindow window;
        window.set_welcome_text(QStringLiteral("欢迎，张三"));
        window.set_nickname(QStringLiteral("张三的小店"));
        window.set_summary(QStringLiteral("今日收款 3 笔，共 28.50 元"));
        // Each setter fills its own label and changes no other, as the four comparisons below show
        // label by label.
        window.set_version_text(QStringLiteral("V1.0  在线 12  总计 345"));
        QCOMPARE(control<QLabel>(window, "公共")->text(), QStringLiteral("欢迎，张三"));
        QCOMPARE(control<QLabel>(window, "用户名称")->text(), QStringLiteral("张三的小店"));
        QCOMPARE(control<QLabel>(window, "汇总1")->text(),
                 QStringLiteral("今日收款 3 笔，共 28.50 元"));
        QCOMPARE(control<QLabel>(window, "版本号的")->text(),
                 QStringLiteral("V1.0  在线 12  总计 345"));
    }

    void first_activation_is_reported_once() {
        MainWindow window;
        QSignalSpy first(&window, &MainWindow::first_activated);
        // The same activation event is sent twice, straight to the window. Only the first gives
        // first_activated; a later activation emits nothing more.
        QEvent activate(QEvent::WindowActivate);
        QCoreApplication::sendEvent(&window, &activate);
        QCoreApplication::sendEvent(&window, &activate);
        QCOMPARE(first.count(), 1);
    }

    void screenshot_of_a_working_day() {
        MainWindow window;
        // Something like a QR code, so that the picture reads as one.
        QImage code(29, 29, QImage::Format_RGB32);
        for (int y = 0; y < 29; ++y) {
            for (int x = 0; x < 29; ++x) {
                // Finder squares sit in three corners, at x and y below 7 or above 21. x % 22 - 3
                // maps both 0..6 and 22..28 onto -3..3, and the square's ring at distance 2 from
                // its centre is left light. For example, (1, 3) gives max(2, 0) = 2, which is
                // light, while (0, 0) and (3, 3) are dark.
                const bool finder = ((x < 7 || x > 21) && y < 7) || (x < 7 && y > 21);
                const bool dark = finder
                                      ? (std::max(std::abs(x % 22 - 3), std::abs(y % 22 - 3)) != 2)
                                      : ((x * 7 + y * 13 + x * y) % 5 < 2);
                code.setPixel(x, y, dark ? 0xff000000 : 0xffffffff);
            }
        }
        QByteArray code_bytes;
        QBuffer buffer(&code_bytes);
        buffer.open(QIODevice::WriteOnly);
        // The 29 x 29 pattern is enlarged to 290 x 290 and encoded as PNG, so set_picture receives
        // bytes just as the other tests give it.
        code.scaled(290, 290).save(&buffer, "PNG");
        window.set_picture(code_bytes);
        // fire sends the timer's event at once, so the screenshot need not wait for the timer's
        // interval.
        fire(*control<QTimer>(window, "时钟1")); // the advertisements in their first colours
        window.set_nickname(QStringLiteral("青禾小卖部"));
        window.set_summary(QStringLiteral("今日第3笔收款：28.50元"));
        window.set_connection_status(QStringLiteral("已登录，正在接收消息"),
                                     ConnectionSeverity::ok);
        window.set_version_text(QStringLiteral("版本 1.0  在线人数 12  累计 345"));
        window.append_row({"1", "12.50", "2024年5月1日 10:00:00", "二维码收款", "0001"});
        window.append_row({"2", "8.00", "2024年5月1日 10:05:00", "", "0002"});
        window.append_row({"3", "8.00", "2024年5月1日 10:09:12", "谢谢惠顾", "0003"});
        window.set_details(
            QStringLiteral("收款金额：￥12.50  2024年5月1日 10:00:00\n收款金额：￥8.00  "
                           "2024年5月1日 10:05:00\n收款金额：￥8.00  2024年5月1日 10:09:12"));
        window.show();
        // Waiting for exposure lets the offscreen window lay out and draw before it is grabbed. A
        // failed save fails the test.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(save_screenshot(window, QStringLiteral("main_window.png")));
    }
};

} // namespace

// One of the four factories that gui_main's makers list calls in turn, before the advertisement,
// tray and small window tests. Each call gives a fresh test object to run.
std::unique_ptr<QObject> make_main_window_test() {
    return std::make_unique<MainWindowTest>();
}

} // namespace qinghe::test

#include "main_window_test.moc"
