#pragma once

#include "support/temp_dir.h"

#include <string>

namespace qinghe::test {

/// Makes the locale `name` (such as "de_DE.UTF-8") loadable by this process. When the system
/// has not compiled it, it is compiled from the system's locale sources into `dir`, and
/// LOCPATH points there for the rest of the process. False when neither works.
bool make_locale_available(const std::string& name, const TempDir& dir);

} // namespace qinghe::test
