#pragma once

// Helpers of the window tests: controls by object name, firing timers, encoded pictures, and
// counting clicks and opened links instead of playing sounds and starting a browser.

#include "platform/click_sound.h"

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QTimer>
#include <QTimerEvent>
#include <QUrl>
#include <QWidget>
#include <vector>

namespace qinghe::test {

/// The child of `root` named `name`, or nullptr.
template <typename T> T* control(const QObject& root, const char* name) {
    return root.findChild<T*>(QString::fromUtf8(name));
}

/// Makes a running timer fire now, as its own timer event would.
inline void fire(QTimer& timer) {
    QTimerEvent event(timer.timerId());
    QCoreApplication::sendEvent(&timer, &event);
}

/// A `width` x `height` picture in `format` ("PNG", "JPG", "BMP").
inline QByteArray encoded_image(const char* format, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(30, 140, 90));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

/// A 4 x 2 red GIF (Qt reads GIF but cannot write it).
inline QByteArray gif_image() {
    static const unsigned char bytes[] = {
        0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x04, 0x00, 0x02, 0x00, 0xf0, 0x00, 0x00, 0xff, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x21, 0xf9, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00,
        0x00, 0x00, 0x04, 0x00, 0x02, 0x00, 0x00, 0x02, 0x03, 0x84, 0x6f, 0x05, 0x00, 0x3b};
    return QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

/// Counts the click sounds played while it lives, instead of playing them.
class ClickCounter {
public:
    ClickCounter() {
        set_click_sound_player([this] { ++count_; });
    }
    ~ClickCounter() { set_click_sound_player({}); }
    ClickCounter(const ClickCounter&) = delete;
    ClickCounter& operator=(const ClickCounter&) = delete;

    int count() const { return count_; }

private:
    int count_ = 0;
};

/// Where screenshots go: $QINGHE_SCREENSHOT_DIR (ctest sets it to a folder of the build tree),
/// else a folder in the system's temporary folder, never the working directory (which may be a
/// checkout).
inline QString screenshot_path(const QString& file_name) {
    QString dir = qEnvironmentVariable("QINGHE_SCREENSHOT_DIR");
    if (dir.isEmpty()) {
        dir = QDir::temp().filePath(QStringLiteral("qinghe-screenshots"));
    }
    QDir().mkpath(dir);
    return QDir(dir).filePath(file_name);
}

/// Saves a picture of `widget` as it would be drawn on screen.
inline bool save_screenshot(QWidget& widget, const QString& file_name) {
    return widget.grab().save(screenshot_path(file_name));
}

} // namespace qinghe::test
