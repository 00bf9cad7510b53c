#pragma once

#include "platform/web_link.h"

#include <QWidget>
#include <memory>

namespace Ui {
class UpdateWindow;
}

namespace qinghe {

/// Offers a new version for manual download: two download links and a close button. 406 x 252.
class UpdateWindow : public QWidget {
    Q_OBJECT

public:
    explicit UpdateWindow(QWidget* parent = nullptr);
    ~UpdateWindow() override;

    /// The links of 图形按钮1 and 图形按钮2. A button whose link is not an http: or https:
    /// address is disabled: such a link is never handed to the system.
    void set_download_links(const QString& first, const QString& second);
    /// How links are opened; the system browser unless replaced.
    void set_url_opener(UrlOpener opener);

private:
    void open_download(const QUrl& url);

    std::unique_ptr<Ui::UpdateWindow> ui_;
    UrlOpener url_opener_;
    QUrl first_;
    QUrl second_;
};

} // namespace qinghe
