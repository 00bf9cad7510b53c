#pragma once

#include <string>
#include <vector>

namespace qinghe::test {

/// The lines of the log that hold `prefix`, from after it, in order.
std::vector<std::string> log_lines(const std::string& log, const std::string& prefix);

} // namespace qinghe::test
