/*
 * Decodes image bytes into a QImage and puts them in a label, scaled to its contents area; the two
 * entry points differ only in whether a failed decode clears the label.
 */
#include "platform/picture_box.h"

#include <QImage>
#include <QLabel>
#include <QPixmap>

namespace qinghe {

namespace {

QImage decoded_image(const QByteArray& image) {
    QImage decoded;
    if (!image.isEmpty()) {
        decoded.loadFromData(image);
    }
    return decoded;
}

void show_image(QLabel& box, QImage decoded) {
    const QSize room = box.contentsRect().size();
    // Scaling happens only once the label has a non-empty contents area. It shrinks when either
    // side is too big and enlarges only when both are smaller: in a 200x200 room, 250x150 becomes
    // 200x120 and 100x50 becomes 200x100, while 200x100 stays as it is.
    if (room.width() > 0 && room.height() > 0 &&
        (decoded.width() > room.width() || decoded.height() > room.height() ||
         (decoded.width() < room.width() && decoded.height() < room.height()))) {
        decoded = decoded.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    box.setAlignment(Qt::AlignCenter);
    box.setPixmap(QPixmap::fromImage(decoded));
}

} // namespace

bool show_picture(QLabel& box, const QByteArray& image) {
    QImage decoded = decoded_image(image);
    if (decoded.isNull()) {
        box.clear();
        return false;
    }
    show_image(box, std::move(decoded));
    return true;
}

bool replace_picture(QLabel& box, const QByteArray& image) {
    QImage decoded = decoded_image(image);
    if (decoded.isNull()) {
        return false;
    }
    show_image(box, std::move(decoded));
    return true;
}

} // namespace qinghe
