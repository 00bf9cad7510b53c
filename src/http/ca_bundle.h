#pragma once

#include <string>

namespace qinghe {

/// Whether the file at `path` can serve as an extra CA bundle: a regular file that can be read
/// and whose PEM text yields at least one certificate, read the way requests read it (up to the
/// first block that does not parse). Otherwise false with a short reason in `why`.
bool check_ca_bundle(const std::string& path, std::string& why);

} // namespace qinghe
