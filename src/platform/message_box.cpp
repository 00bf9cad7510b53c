/*
 * Builds the program's modal message box with Chinese button captions, runs it and reduces
 * whatever exec returns to Ok or Cancel.
 */
#include "platform/message_box.h"

#include "platform/app_look.h"

#include <QAbstractButton>
#include <QMessageBox>

namespace qinghe {

int show_message(QWidget* parent, const QString& text, MessageButtons buttons) {
    QMessageBox box(parent);
    box.setWindowTitle(QStringLiteral("信息："));
    box.setWindowIcon(app_icon());
    box.setIcon(QMessageBox::Information);
    box.setText(text);
    box.setFont(app_font(10));
    box.setWindowModality(Qt::ApplicationModal);
    if (buttons == MessageButtons::ok_cancel) {
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Cancel);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Ok);
    }
    // Ok is among the standard buttons in both layouts, so this lookup finds it; Cancel exists
    // only in the OK+Cancel layout, hence the null check below.
    box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    if (QAbstractButton* cancel = box.button(QMessageBox::Cancel)) {
        cancel->setText(QStringLiteral("取消"));
    }
    const int pressed = box.exec();
    // Any other exec result counts as dismissal: Cancel for an OK+Cancel box, Ok for an OK-only
    // box.
    if (pressed != QMessageBox::Ok && pressed != QMessageBox::Cancel) {
        return buttons == MessageButtons::ok_cancel ? QMessageBox::Cancel : QMessageBox::Ok;
    }
    return pressed;
}

} // namespace qinghe
