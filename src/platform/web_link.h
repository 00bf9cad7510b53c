#pragma once

#include <QString>
#include <QUrl>
#include <functional>

namespace qinghe {

/// Opens a URL in the user's browser. The windows hold one, so that tests can see what would be
/// opened without starting a browser.
using UrlOpener = std::function<void(const QUrl&)>;

/// The system's browser (QDesktopServices::openUrl).
UrlOpener system_url_opener();

/// The link as a web address when it is one: an absolute http: or https: URL with a host,
/// surrounding blanks ignored. Anything else (empty, file:, javascript:, a program's path, a
/// malformed URL) gives an empty QUrl, since a link from the network must never start a local
/// program or open a local file.
QUrl web_url(const QString& link);

} // namespace qinghe
