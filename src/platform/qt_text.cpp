/*
 * Converts between the program's GBK text and QString by way of UTF-8, with the core codec
 * handling the GBK side.
 */
#include "platform/qt_text.h"

#include "util/codec.h"

#include <QByteArray>

namespace qinghe {

QString to_qstring(const Text& gbk) {
    const std::string utf8 = gbk_to_utf8(gbk);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

Text to_gbk(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return utf8_to_gbk(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

} // namespace qinghe
