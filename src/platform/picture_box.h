#pragma once

#include <QByteArray>

class QLabel;

namespace qinghe {

/// Shows image bytes (JPEG, PNG, GIF, BMP) in a label, scaled to fit it with the aspect ratio
/// kept and centred. Empty or undecodable bytes leave the label empty; returns whether a
/// picture is shown.
bool show_picture(QLabel& box, const QByteArray& image);

/// As show_picture, except that empty or undecodable bytes leave the label as it was (its
/// built-in picture stays); returns whether the new picture is shown.
bool replace_picture(QLabel& box, const QByteArray& image);

} // namespace qinghe
