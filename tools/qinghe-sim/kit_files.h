#pragma once

#include <map>
#include <string>

namespace qinghe::sim {

/// The files of the server kit's bulletin folder, built into the simulator: name → bytes
/// ("RJconfig.txt", "ad1.jpg", "ad2.jpg", "ad3.jpg", "weixin.jpg").
const std::map<std::string, std::string>& kit_files();

} // namespace qinghe::sim
