#pragma once

#include "util/text.h"

#include <QString>

namespace qinghe {

/// The program's GBK text as a QString, for showing it. Uses the core's codec, so that text
/// reads the same on the screen as in the files the program writes.
QString to_qstring(const Text& gbk);

/// A QString as the program's GBK text; a character GBK has no place for becomes "?".
Text to_gbk(const QString& text);

} // namespace qinghe
