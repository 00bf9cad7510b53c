#pragma once

#include <QString>

class QWidget;

namespace qinghe {

/// The buttons of a message box.
enum class MessageButtons { ok, ok_cancel };

/// Shows the program's message box, captioned "信息：", modal to the whole program, and waits
/// for it. Returns the button pressed as a QMessageBox::StandardButton (Ok or Cancel; Escape or
/// the close control of an OK+Cancel box count as Cancel, of an OK box as Ok).
int show_message(QWidget* parent, const QString& text, MessageButtons buttons);

} // namespace qinghe
