/*
 * Turns link text from the network into a web URL, or into an empty QUrl, and supplies the default
 * opener that goes through QDesktopServices.
 */
#include "platform/web_link.h"

#include <QDesktopServices>

namespace qinghe {

UrlOpener system_url_opener() {
    return [](const QUrl& url) { QDesktopServices::openUrl(url); };
}

QUrl web_url(const QString& link) {
    const QString trimmed = link.trimmed();
    if (trimmed.isEmpty()) {
        return {};
    }
    const QUrl url(trimmed, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty()) {
        return {};
    }
    return url;
}

} // namespace qinghe
