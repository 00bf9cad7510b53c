/*
 * Gives every window the same resources, icon, font and look, and sets the application-wide
 * behaviour once a QApplication exists. load_app_resources registers the compiled-in resources on
 * its first call only, and app_icon calls it first so that its ":/qinghe" paths resolve.
 */
#include "platform/app_look.h"

#include <QApplication>
#include <QStringList>
#include <QStyleFactory>
#include <QWidget>

// The resources live in a static library, whose registration the linker would drop: it is
// pulled in by name. Q_INIT_RESOURCE must be used outside any namespace.
static void register_qinghe_resources() {
    Q_INIT_RESOURCE(qinghe);
}

namespace qinghe {

void load_app_resources() {
    // A function-local static is initialised exactly once, even when first calls race, so the
    // resources are registered once however many windows call this.
    static const bool loaded = [] {
        register_qinghe_resources();
        return true;
    }();
    (void)loaded;
}

QIcon app_icon() {
    load_app_resources();
    QIcon icon;
    icon.addFile(QStringLiteral(":/qinghe/app_icon_16.png"), QSize(16, 16));
    icon.addFile(QStringLiteral(":/qinghe/app_icon_64.png"), QSize(64, 64));
    return icon;
}

QFont app_font(qreal point_size) {
    QFont font;
    // The families are tried in this order, so the first one installed is used.
    font.setFamilies({QStringLiteral("微软雅黑"), QStringLiteral("Microsoft YaHei"),
                      QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC")});
    font.setPointSizeF(point_size);
    return font;
}

void apply_window_look(QWidget& window, const QString& name, QSize size, const char* style_sheet) {
    window.setObjectName(name);
    window.setFixedSize(size);
    window.setWindowIcon(app_icon());
    window.setFont(app_font(10));
    window.setStyleSheet(QString::fromUtf8(style_sheet));
}

void prepare_application(const QString& version) {
    QApplication::setApplicationName(QStringLiteral("qinghe"));
    QApplication::setApplicationVersion(version);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // Closing the last visible window does not quit; the program's own exit sequence ends it.
    QApplication::setQuitOnLastWindowClosed(false);
}

} // namespace qinghe
