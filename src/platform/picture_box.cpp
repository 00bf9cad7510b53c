#include "platform/picture_box.h"

#include <QImage>
#include <QLabel>
#include <QPixmap>

namespace qinghe {

bool show_picture(QLabel& box, const QByteArray& image) {
    QImage decoded;
    if (!image.isEmpty()) {
        decoded.loadFromData(image);
    }
    if (decoded.isNull()) {
        box.clear();
        return false;
    }
    const QSize room = box.contentsRect().size();
    if (room.width() > 0 && room.height() > 0 &&
        (decoded.width() > room.width() || decoded.height() > room.height() ||
         (decoded.width() < room.width() && decoded.height() < room.height()))) {
        decoded = decoded.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    box.setAlignment(Qt::AlignCenter);
    box.setPixmap(QPixmap::fromImage(decoded));
    return true;
}

} // namespace qinghe
