#pragma once

#include "util/text.h"

#include <string>
#include <vector>

namespace qinghe::test {

/// Path of a file below tests/data.
std::string data_path(const std::string& name);
/// Whole contents of a file below tests/data (empty when absent).
std::string read_data(const std::string& name);
/// GBK text of a UTF-8 file below tests/data.
Text read_data_gbk(const std::string& name);
/// The rows of a tab-separated UTF-8 table below tests/data, each as its fields; lines that
/// are empty or start with "#" are left out.
std::vector<std::vector<std::string>> read_table(const std::string& name);

} // namespace qinghe::test
