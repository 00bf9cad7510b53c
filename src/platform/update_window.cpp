/*
 * Builds the update window: it loads the program's resources and click sound, sets up the form,
 * gives it the 406 x 252 look and wires the three buttons. set_download_links passes each link
 * through web_url, and a button is enabled only when its link survives. A click on either download
 * button goes through open_download, which plays the click sound and hands a non-empty URL to the
 * current UrlOpener.
 */
#include "platform/update_window.h"

#include "platform/app_look.h"
#include "platform/click_sound.h"
#include "ui_update_window.h"

namespace qinghe {

namespace {

const char* const kStyleSheet = R"(
QWidget#UpdateWindow { background: #f4f8f7; }
QLabel { color: #13211f; }
QLabel#标题 { color: white; background: #1d5e57; }
QPushButton {
    color: white; background: #2b6e62; border: none; border-radius: 4px; padding: 4px 10px;
}
QPushButton:hover { background: #348073; }
QPushButton:disabled { color: #e0e6e5; background: #a9b9b6; }
)";

} // namespace

UpdateWindow::UpdateWindow(QWidget* parent)
    : QWidget(parent, Qt::Window), ui_(std::make_unique<Ui::UpdateWindow>()),
      url_opener_(system_url_opener()) {
    load_app_resources();
    preload_click_sound();
    ui_->setupUi(this);
    setAttribute(Qt::WA_StyledBackground);
    apply_window_look(*this, QStringLiteral("UpdateWindow"), QSize(406, 252), kStyleSheet);
    // Both buttons start disabled, with the unusable text as their tool tip, until usable links
    // are given.
    set_download_links(QString(), QString());
    connect(ui_->图形按钮1, &QPushButton::clicked, this, [this] { open_download(first_); });
    connect(ui_->图形按钮2, &QPushButton::clicked, this, [this] { open_download(second_); });
    connect(ui_->图形按钮15, &QPushButton::clicked, this, [this] {
        play_click_sound();
        close();
    });
}

UpdateWindow::~UpdateWindow() = default;

void UpdateWindow::set_download_links(const QString& first, const QString& second) {
    first_ = web_url(first);
    second_ = web_url(second);
    const QString unusable = QStringLiteral("没有可用的下载地址");
    ui_->图形按钮1->setEnabled(!first_.isEmpty());
    ui_->图形按钮1->setToolTip(first_.isEmpty() ? unusable : first_.toString());
    ui_->图形按钮2->setEnabled(!second_.isEmpty());
    ui_->图形按钮2->setToolTip(second_.isEmpty() ? unusable : second_.toString());
}

void UpdateWindow::set_url_opener(UrlOpener opener) {
    // An empty opener falls back to the system browser, so url_opener_ is never an empty
    // std::function when open_download calls it.
    url_opener_ = opener ? std::move(opener) : system_url_opener();
}

void UpdateWindow::open_download(const QUrl& url) {
    play_click_sound();
    // The click sound plays even for an empty link; the URL itself is only opened when present.
    if (!url.isEmpty()) {
        url_opener_(url);
    }
}

} // namespace qinghe
