/*
 * Builds the support window from its designer form and gives it the shared window look at 375 x
 * 610 with its own style sheet. It shows a built-in placeholder in 图片框1 until set_official_picture
 * swaps in a picture that replace_picture accepts. 图形按钮15 plays the click sound and closes the
 * window.
 */
#include "platform/feedback_window.h"

#include "platform/app_look.h"
#include "platform/click_sound.h"
#include "platform/picture_box.h"
#include "ui_feedback_window.h"

namespace qinghe {

namespace {

const char* const kStyleSheet = R"(
QWidget#FeedbackWindow { background: #f4f8f7; }
QLabel { color: #13211f; }
QLabel#标题 { color: white; background: #1d5e57; }
QLabel#透明标签2 { color: #1d5e57; }
QPushButton {
    color: white; background: #2b6e62; border: none; border-radius: 4px; padding: 4px 10px;
}
QPushButton:hover { background: #348073; }
)";

} // namespace

FeedbackWindow::FeedbackWindow(QWidget* parent)
    : QWidget(parent, Qt::Window), ui_(std::make_unique<Ui::FeedbackWindow>()) {
    load_app_resources();
    preload_click_sound();
    ui_->setupUi(this);
    // Without WA_StyledBackground a plain QWidget ignores the style sheet's background, so the
    // QWidget#FeedbackWindow rule would not paint.
    setAttribute(Qt::WA_StyledBackground);
    apply_window_look(*this, QStringLiteral("FeedbackWindow"), QSize(375, 610), kStyleSheet);
    ui_->图片框1->setPixmap(QPixmap(QStringLiteral(":/qinghe/official_placeholder.png")));
    connect(ui_->图形按钮15, &QPushButton::clicked, this, [this] {
        play_click_sound();
        close();
    });
}

FeedbackWindow::~FeedbackWindow() = default;

void FeedbackWindow::set_official_account(const QString& account) {
    ui_->透明标签2->setText(QStringLiteral("官方唯一微信号：") + account);
}

bool FeedbackWindow::set_official_picture(const QByteArray& image) {
    return replace_picture(*ui_->图片框1, image);
}

} // namespace qinghe
