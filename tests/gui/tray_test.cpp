// Closing MainWindow hides it to the tray (or minimises it when there is no tray); the tray's
// double-click and menu bring it back, and "关闭" asks for the exit.

#include "gui_helpers.h"
#include "platform/main_window.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <memory>

namespace qinghe::test {
namespace {

// Each test builds its own MainWindow. A tray is faked before the window is shown, so close() and
// the hide button take the tray path.
class TrayTest : public QObject {
    Q_OBJECT

private:
    // The offscreen platform has no system tray; these windows stand on a desktop with one.
    static void pretend_tray(MainWindow& window) {
        // The probe replaces the availability check, so placing the icon must succeed even where
        // no tray exists.
        window.set_tray_probe([] { return true; });
        QVERIFY(window.place_tray_icon());
        QVERIFY(window.tray_icon_placed());
    }

    // The test waits until the window is exposed, so later hide and minimise checks act on a
    // window that has really been shown.
    static void show_and_wait(MainWindow& window) {
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }

private slots:
    void no_tray_means_no_tray_icon() {
        MainWindow window;
        window.set_tray_probe([] { return false; });
        QVERIFY(!window.place_tray_icon());
        QVERIFY(!window.tray_icon_placed());
        // The real check says the same here: offscreen has no tray.
        window.set_tray_probe({});
        QCOMPARE(window.place_tray_icon(), QSystemTrayIcon::isSystemTrayAvailable());
    }

    void tray_icon_carries_the_tip_the_icon_and_the_menu() {
        MainWindow window;
        pretend_tray(window);
        auto* tray = window.findChild<QSystemTrayIcon*>();
        QVERIFY(tray != nullptr);
        QCOMPARE(tray->toolTip(), QStringLiteral("青禾微信收款监控"));
        QVERIFY(!tray->icon().isNull());
        // The icon must offer a 16 by 16 size, the size a tray typically draws.
        QVERIFY(tray->icon().availableSizes().contains(QSize(16, 16)));
        QCOMPARE(tray->contextMenu(), control<QMenu>(window, "菜单"));
        window.remove_tray_icon();
        QVERIFY(!window.tray_icon_placed());
    }

    void closing_hides_to_the_tray_and_a_double_click_brings_it_back() {
        MainWindow window;
        pretend_tray(window);
        show_and_wait(window);
        // With a tray placed, close() is refused and the window hides instead.
        QVERIFY(!window.close()); // refused
        QVERIFY(window.isHidden());
        // A single click or a middle click does nothing.
        window.handle_tray_activation(QSystemTrayIcon::Trigger);
        window.handle_tray_activation(QSystemTrayIcon::MiddleClick);
        window.handle_tray_activation(QSystemTrayIcon::Context);
        QVERIFY(window.isHidden());
        // Only a double-click restores the window, and it comes back neither hidden nor minimised.
        window.handle_tray_activation(QSystemTrayIcon::DoubleClick);
        QVERIFY(window.isVisible());
        QVERIFY(!window.isMinimized());
    }

    void menu_shows_the_window_and_asks_for_the_exit() {
        MainWindow window;
        pretend_tray(window);
        show_and_wait(window);
        auto* menu = control<QMenu>(window, "菜单");
        auto* show_action = control<QAction>(window, "显示");
        auto* close_action = control<QAction>(window, "关闭");
        QVERIFY(menu != nullptr && show_action != nullptr && close_action != nullptr);
        // The menu holds exactly these two actions, in this order.
        QCOMPARE(menu->actions(), (QList<QAction*>{show_action, close_action}));
        QCOMPARE(show_action->text(), QStringLiteral("显示"));
        QCOMPARE(close_action->text(), QStringLiteral("关闭"));

        window.close();
        QVERIFY(window.isHidden());
        show_action->trigger();
        QVERIFY(window.isVisible());

        // The spy is made before the trigger, so the single emission is caught.
        QSignalSpy exit(&window, &MainWindow::exit_requested);
        close_action->trigger();
        QCOMPARE(exit.count(), 1);
        // Asking is all it does: the exit sequence belongs to the program.
        QVERIFY(window.isVisible());
    }

    void hide_button_clicks_and_hides() {
        ClickCounter clicks;
        MainWindow window;
        pretend_tray(window);
        show_and_wait(window);
        // The hide button counts one click and hides the window, just as closing does.
        QTest::mouseClick(control<QPushButton>(window, "图形按钮15"), Qt::LeftButton);
        QCOMPARE(clicks.count(), 1);
        QVERIFY(window.isHidden());
    }

    void without_a_tray_closing_minimises_instead() {
        ClickCounter clicks;
        MainWindow window;
        window.set_tray_probe([] { return false; });
        QVERIFY(!window.place_tray_icon());
        show_and_wait(window);
        // With no tray, a refused close minimises the window and leaves it visible, since nothing
        // could bring a hidden window back.
        QVERIFY(!window.close());
        QVERIFY(window.isVisible());
        QVERIFY(window.isMinimized());
        // show_from_tray also undoes a minimise, not only a hide.
        window.show_from_tray();
        QVERIFY(!window.isMinimized());
        QTest::mouseClick(control<QPushButton>(window, "图形按钮15"), Qt::LeftButton);
        QCOMPARE(clicks.count(), 1);
        QVERIFY(window.isVisible());
        QVERIFY(window.isMinimized());
    }

    void after_allow_close_closing_closes() {
        MainWindow window;
        pretend_tray(window);
        show_and_wait(window);
        // After allow_close, the refusal is lifted and close() returns true.
        window.allow_close();
        QVERIFY(window.close());
        QVERIFY(window.isHidden());
    }
};

} // namespace

std::unique_ptr<QObject> make_tray_test() {
    return std::make_unique<TrayTest>();
}

} // namespace qinghe::test

#include "tray_test.moc"
