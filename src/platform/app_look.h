#pragma once

#include <QFont>
#include <QIcon>
#include <QSize>
#include <QString>

class QWidget;

namespace qinghe {

/// The program's icon: the tray icon (16 x 16) and the windows' icon, the same picture.
QIcon app_icon();

/// The windows' font at `point_size`: 微软雅黑 where it is installed, else a CJK font that is
/// (WenQuanYi Micro Hei, Noto Sans CJK SC), so that Chinese never shows as boxes.
QFont app_font(qreal point_size);

/// The look every window of the program shares, given after its form is set up: its object
/// name, a fixed size, the program's icon and font, and its own style sheet.
void apply_window_look(QWidget& window, const QString& name, QSize size, const char* style_sheet);

/// Settles how the application behaves, once its QApplication exists: its name and version,
/// the visual style, and that closing the last visible window does not end it. (The feedback
/// window closed while the main one sits in the tray must not end the program behind the shop
/// owner's back, without a logout; the exit sequence ends it.)
void prepare_application(const QString& version);

/// Registers the pictures and sounds compiled into the program. The windows call it; calling
/// it again does nothing.
void load_app_resources();

} // namespace qinghe
